#pragma once
// The start pattern every transport shares: one server per endpoint text,
// made and started the first time the endpoint is asked for.
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service_engine/core/IExtraProcessCommunication.h"
#include "service_engine/core/Logger.h"

namespace vantle {

template <class Server>
class BaseExtraProcessCommunication : public IExtraProcessCommunication {
public:
    // Completion with the endpoint's server (the running one when it exists),
    // or Failure with an empty pointer when the new server does not start;
    // nothing is stored then and a later call tries again.
    int StartServer(const std::string& endpoint, std::shared_ptr<IEPCServer>& server) final {
        std::lock_guard lock(mutex_);
        server.reset();
        auto it = servers_.find(endpoint);
        if (it == servers_.end()) {
            std::shared_ptr<Server> made;
            int started = -1;
            try {
                made = MakeServer(endpoint);
                if (made) started = StartStep(*made);
            } catch (const std::exception& e) {
                log_utf8(Error, "Unable to start the server for " + endpoint + ": " + e.what());
            } catch (...) {
                log_utf8(Error, "Unable to start the server for " + endpoint);
            }
            if (started != 0) return static_cast<int>(Results::Failure);
            it = servers_.emplace(endpoint, std::move(made)).first;
        }
        server = it->second;
        return static_cast<int>(Results::Completion);
    }

    std::size_t ServerCount() const {
        std::lock_guard lock(mutex_);
        return servers_.size();
    }

protected:
    virtual std::shared_ptr<Server> MakeServer(const std::string& endpoint) { return std::make_shared<Server>(endpoint); }
    // 0 when the server runs.
    virtual int StartStep(Server& server) { return server.Start(); }

    // Calls f on every server in endpoint order, under the map's lock.
    template <class F>
    void ForEachServer(F&& f) {
        std::lock_guard lock(mutex_);
        for (auto& [endpoint, server] : servers_)
            if (server) f(*server);
    }

    // Empties the map and stops the servers in endpoint order, outside the
    // lock: a stopping server may wait for its own threads.
    void StopServers() {
        std::map<std::string, std::shared_ptr<Server>> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(servers_);
        }
        for (auto& [endpoint, server] : taken)
            if (server) server->Stop();
    }

private:
    std::map<std::string, std::shared_ptr<Server>> servers_;
    mutable std::mutex mutex_;
};

}  // namespace vantle
