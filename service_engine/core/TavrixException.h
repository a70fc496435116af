#pragma once

namespace vantle {

// The program's own exceptions. A TavrixFailure escaping a service task stops
// the service (global teardown, then the owner loop quits).
class TavrixException {
public:
    virtual ~TavrixException() = default;
};

class TavrixFailure : public TavrixException {};

}  // namespace vantle
