#pragma once

namespace vantle {

// The program's own exceptions. A TavrixFailure escaping a service task stops
// the service (global teardown, then the owner loop quits).
class TavrixException {
public:
    virtual ~TavrixException() = default;
};

class TavrixFailure : public TavrixException {};

// The service's own orderly stop (exit, restart, a second instance): the same
// teardown, logged as the stop it is rather than as a failure.
class TavrixStop : public TavrixFailure {};

}  // namespace vantle
