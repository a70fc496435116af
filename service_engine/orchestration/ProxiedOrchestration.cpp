#include "service_engine/orchestration/ProxiedOrchestration.h"

#include <cstdint>
#include <variant>

#include "service_engine/core/ISystemInformation.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/displays/DeviceTables.h"
#include "service_engine/displays/MonitorValidation.h"
#include "service_engine/orchestration/VerbConventions.h"
#include "service_engine/pictures/IPlaylist.h"

namespace vantle {

namespace {

Variant field_variant(const EventField& field) {
    return std::visit([&](const auto& value) { return Variant(value, field.key); }, field.value);
}

std::uint32_t unsigned_field(const EventFields& fields, const wchar_t* key) {
    for (const EventField& field : fields)
        if (std::wstring_view(field.key) == key)
            if (auto* value = std::get_if<std::uint32_t>(&field.value)) return *value;
    return 0;
}

void add(VariantMap& map, const wchar_t* key, Variant value) {
    value.SetName(key);
    map.insert_or_assign(key, std::move(value));
}

// A device type outside the tables has no names.
std::string device_name(const char* const (&table)[kDeviceTypeCount], std::uint32_t hw) {
    return hw < static_cast<std::uint32_t>(kDeviceTypeCount) ? table[hw] : "";
}

void add_problem(VariantMap& problems, const wchar_t* key, VariantMap members) {
    add(members, L"errorType", Variant(std::wstring(key)));
    add(problems, key, Variant(members));
}

}  // namespace

VariantMap display_problems(const MonitorValidation& v) {
    auto u = [](std::int32_t value) { return Variant(static_cast<unsigned>(value)); };
    VariantMap problems;
    if (!v.IsResolutionValid()) {
        VariantMap m;
        add(m, L"expectedWidth", u(v.expected_width));
        add(m, L"expectedHeight", u(v.expected_height));
        add(m, L"observedWidth", u(v.observed_width));
        add(m, L"observedHeight", u(v.observed_height));
        add_problem(problems, L"Invalid Resolution", std::move(m));
    }
    if (!v.IsScaleValid()) {
        VariantMap m;
        add(m, L"expectedScaleX", Variant(v.expected_scale_x));
        add(m, L"expectedScaleY", Variant(v.expected_scale_y));
        add(m, L"observedScaleX", Variant(v.observed_scale_x));
        add(m, L"observedScaleY", Variant(v.observed_scale_y));
        add_problem(problems, L"Invalid Scale", std::move(m));
    }
    if (v.observed_orientation != v.expected_orientation) {
        VariantMap m;
        add(m, L"expectedOrientation", Variant(static_cast<int>(v.expected_orientation)));
        add(m, L"observedOrientation", Variant(static_cast<int>(v.observed_orientation)));
        add_problem(problems, L"Invalid Orientation", std::move(m));
    }
    if (static_cast<std::uint32_t>(v.observed_bit_depth) < static_cast<std::uint32_t>(v.expected_bit_depth)) {
        VariantMap m;
        add(m, L"expectedBitDepth", u(v.expected_bit_depth));
        add(m, L"observedBitDepth", u(v.observed_bit_depth));
        add_problem(problems, L"Invalid Bit Depth", std::move(m));
    }
    return problems;
}

ProxiedOrchestration::~ProxiedOrchestration() { StopWorker(); }

Results ProxiedOrchestration::SetPlaylist(const std::wstring& name, std::shared_ptr<IPlaylist> playlist) {
    // Its later callbacks find their orchestration by this GUID.
    if (playlist) playlist->SetOwnerGuid(GUID());
    return Orchestration::SetPlaylist(name, std::move(playlist));
}

void ProxiedOrchestration::PostEvent(const EventKind& kind, EventFields fields) {
    std::lock_guard lock(post_mutex_);
    // Once stopping, Post refuses the event and it is dropped.
    Post([this, kind = &kind, fields = std::move(fields)] { SendEvent(*kind, fields); });
}

void ProxiedOrchestration::SendEvent(const EventKind& kind, const EventFields& fields) {
    VariantMap payload;
    add(payload, L"event", Variant(std::wstring(kind.text)));
    for (const EventField& field : fields) add(payload, field.key, field_variant(field));

    VariantMap result;
    if (kind.display != EventKind::NoDisplay) {
        const std::uint32_t hw = unsigned_field(fields, L"hw");
        add(payload, L"hw_short_name", Variant(device_name(device_type_id, hw)));
        add(payload, L"hw_long_name", Variant(device_name(device_display_name, hw)));
    }
    if (kind.display == EventKind::CheckedDisplayFields) {
        // Checked as the event is sent, against the displays of that moment.
        std::shared_ptr<MonitorValidation> validation;
        auto info = get_system_information();
        const int head_index = static_cast<int>(unsigned_field(fields, L"head_index"));
        if (info && info->ValidateDisplay(head_index, validation, false) == Results::Completion && validation &&
            !validation->IsValid())
            add(result, L"Display Problems", Variant(display_problems(*validation)));
    }
    add(result, L"payload", Variant(payload));
    write_status(GUID(), kind.status, result);

    std::wstring text;
    Variant(result, L"value").ToJsonText(text);
    Broadcast(kind.channel, text);
}

void register_orchestrations() {
    set_orchestration_factory([] { return std::make_shared<ProxiedOrchestration>(); });
}

}  // namespace vantle
