/*
 * Builds the CBOR reply to one legacy request. When the server decided MSG_none, info and init
 * requests get the version and the holographic displays, and optout requests get a false flag;
 * every reply carries the error code, and its name too when the request or its client asks for
 * debug. The device list asks the system information about each display index in turn.
 */
#include "service_engine/epc/Response.h"

#include <string>

#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/displays/Calibration.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/epc/Message.h"

namespace vantle {

using nlohmann::json;

Response::Response(int code, std::shared_ptr<Message> request) {
    // Members are added only for MSG_none with a request present; any other code yields just the
    // error.
    if (code == MSG_none && request) {
        if (request->command == kCommandInfo || request->command == kCommandInit) {
            append_version(reply);
            append_devices(reply);
        } else if (request->command == kCommandOptout) {
            append_optout(reply);
        }
    }
    reply["error"] = code;
    if (request && (request->debug || (request->client && request->client->debug)))
        reply["errmsg"] = message_error_name(code);
    bytes = json::to_cbor(reply);
}

void append_version(json& reply) { reply["version"] = wide_to_utf8(version_string()); }

void append_devices(json& reply) {
    json devices = json::array();
    auto info = get_system_information();
    int count = 0;
    // With no system information the count stays 0, so the reply carries an empty devices array.
    if (info) info->GetDisplayCount(count);
    for (int i = 0; i < count; ++i) {
        bool holographic = false;
        // A failed query counts as not holographic, so that display is left out.
        if (info->IsHolographicDisplay(i, holographic, false) != Results::Completion || !holographic) continue;
        // Left at the third-party type when the display list changed in between.
        int type = kThirdPartyDeviceType;
        info->GetDeviceType(i, type);
        // The type indexes device_default_quilt and device_type_id, so a value out of range skips
        // the display instead of reading past those tables.
        if (type < 0 || type >= kDeviceTypeCount) continue;
        std::string serial;
        info->GetDisplaySerial(i, serial, false);
        std::shared_ptr<ICalibration> calibration;
        info->GetCalibration(i, calibration, false);
        int x = 0, y = 0, width = 0, height = 0;
        info->GetDisplayRect(i, x, y, width, height, false);
        json device = json::object();
        device["index"] = i;
        device["hwid"] = serial;
        // The table holds the quilt as text, parsed here into a JSON value.
        device["defaultQuilt"] = json::parse(device_default_quilt[type]);
        device["hardwareVersion"] = device_type_id[type];
        device["state"] = "ok";
        // The document keeps the file's member order; a plain value sorts it.
        device["calibration"] = calibration ? json(calibration->Document()) : json("");
        device["windowCoords"] = json::array({x, y});
        devices.push_back(std::move(device));
    }
    reply["devices"] = std::move(devices);
}

void append_optout(json& reply) { reply["optout"] = false; }

}  // namespace vantle
