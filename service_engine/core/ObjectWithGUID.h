#pragma once
// Bases shared by frame sources, playlists and orchestrations (and by the
// plug-in library, so the layout and virtual order stay fixed).
#include <memory>
#include <mutex>
#include <string>

#include "service_engine/core/WorkEngine.h"

namespace vantle {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
int make_guid_string(std::wstring& out);
std::wstring make_guid_string();

class ObjectWithGUID {
public:
    ObjectWithGUID();
    virtual ~ObjectWithGUID();
    const std::wstring& GUID() const { return guid_; }

private:
    friend void get_object_guid(const ObjectWithGUID& object, std::wstring& out);
    std::wstring guid_;
};

void get_object_guid(const ObjectWithGUID& object, std::wstring& out);

class WorkEngineHost : public ObjectWithGUID, public std::enable_shared_from_this<WorkEngineHost> {
public:
    WorkEngineHost() = default;
    ~WorkEngineHost() override;
    virtual Results SetWorkEngine(std::shared_ptr<WorkEngine> engine);

    // Each ends this host's entries in the engine it was told about and
    // forgets that engine. Both throw std::bad_weak_ptr when an engine is
    // set but no shared pointer owns this host.
    Results CancelWork();
    Results DetachWork();

    bool HasWorkEngine() const;

private:
    // Null when no engine is set or it has gone; ends with the engine taken
    // out.
    std::shared_ptr<WorkEngine> take_engine(std::shared_ptr<WorkEngineHost>& self);

    // The engine is set by Add on a verb thread and taken by the renderer
    // on the render thread. Weak: the engine's entries hold their hosts, and
    // a host holding its engine would keep both alive forever.
    mutable std::mutex engine_mutex_;
    std::weak_ptr<WorkEngine> engine_;
};

}  // namespace vantle
