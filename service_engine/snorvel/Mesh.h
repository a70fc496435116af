#pragma once
// A drawable's geometry plus its GPU copy. The mesh builder fills the
// geometry lists; Upload and Release move it to and from the GPU.
#include "service_engine/core/Results.h"
#include "service_engine/snorvel/MeshGeometry.h"

namespace vantle {

class Mesh : public MeshGeometry {
public:
    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;

    virtual ~Mesh() = default;
    virtual Results Upload() = 0;
    virtual Results Release() = 0;
    virtual bool IsUploaded() { return uploaded_; }

protected:
    bool uploaded_ = false;
};

}  // namespace vantle
