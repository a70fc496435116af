#pragma once
// A REST server on a free loopback port for the tests, plain-socket HTTP for
// requests a client library would not send, and the test's own log.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/Settings.h"
#include "service_engine/epc/HTTPLibExtraProcessCommunication.h"
#include "tests/core/SettingsTestHome.h"
#include "tests/support/LoopbackClients.h"

namespace vantle {

// A REST transport with the test's routes on a free port of the process
// settings, in a private roaming folder.
class RestServerFixture : public SettingsHome {
protected:
    void StartRest(RestRouteTable routes) {
        port_ = free_port();
        SetRestPort(port_);
        transport_ = std::make_shared<HTTPLibExtraProcessCommunication>(std::move(routes));
        std::shared_ptr<IEPCServer> server;
        ASSERT_EQ(transport_->StartServer("http://127.0.0.1:" + std::to_string(port_), server), 0);
        ASSERT_TRUE(wait_listening(port_));
    }

    static void SetRestPort(int port) {
        ASSERT_EQ(get_settings()->ParseSettings(L"{\"autostart_playlists\": [], \"rest_port\": " +
                                                std::to_wstring(port) + L"}"),
                  Results::Completion);
    }

    void TearDown() override {
        if (transport_) transport_->Shutdown();
        transport_.reset();
        SettingsHome::TearDown();
    }

    // A PUT with a JSON body to the test server, closing the connection.
    RawReply Put(const std::string& path, const std::string& body) {
        return raw_request(port_, "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                  "Content-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    int port_ = 0;
    std::shared_ptr<HTTPLibExtraProcessCommunication> transport_;
};

}  // namespace vantle
