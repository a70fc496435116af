/*
 * Turns an orchestration's events into JSON broadcasts sent from its own Proxy Thread. PostEvent
 * queues each event under post_mutex_, and SendEvent later builds a payload from the event's text
 * and fields, adds hardware names for display events and, where the kind asks for it, the problems
 * found by validating the head's display at send time. The payload is wrapped with the
 * orchestration's status and sent on the kind's channel. display_problems turns each failed
 * monitor check into a named child map, and register_orchestrations makes this class what new
 * orchestrations are built from.
 */
#include "service_engine/orchestration/ProxiedOrchestration.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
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
    // std::visit builds a Variant from whichever alternative the field holds, named after the
    // field's key.
    return std::visit([&](const auto& value) { return Variant(value, field.key); }, field.value);
}

// Returns the first field of the key that holds a std::uint32_t; a missing key or another type
// gives 0, so an absent "hw" or "head_index" reads as 0.
std::uint32_t unsigned_field(const EventFields& fields, const wchar_t* key) {
    for (const EventField& field : fields)
        if (std::wstring_view(field.key) == key)
            if (auto* value = std::get_if<std::uint32_t>(&field.value)) return *value;
    return 0;
}

// Renames the value to its key and replaces any entry already under that key.
void add(VariantMap& map, const wchar_t* key, Variant value) {
    value.SetName(key);
    map.insert_or_assign(key, std::move(value));
}

// A device type outside the tables has no names.
std::string device_name(const char* const (&table)[kDeviceTypeCount], std::uint32_t hw) {
    return hw < static_cast<std::uint32_t>(kDeviceTypeCount) ? table[hw] : "";
}

using Members = std::initializer_list<std::pair<const wchar_t*, Variant>>;

// Each problem is stored under its own error type, which it also repeats in "errorType".
void add_problem(VariantMap& problems, const wchar_t* key, Members members) {
    VariantMap problem;
    add(problem, L"errorType", Variant(std::wstring(key)));
    for (const auto& [name, value] : members) add(problem, name, value);
    add(problems, key, Variant(problem));
}

}  // namespace

VariantMap display_problems(const MonitorValidation& v) {
    // Sizes and bit depths are reported unsigned, while orientation keeps its sign.
    auto u = [](std::int32_t value) { return Variant(static_cast<unsigned>(value)); };
    auto i = [](std::int32_t value) { return Variant(static_cast<int>(value)); };
    VariantMap problems;
    if (!v.IsResolutionValid())
        add_problem(problems, L"Invalid Resolution",
                    {{L"expectedWidth", u(v.expected_width)},
                     {L"expectedHeight", u(v.expected_height)},
                     {L"observedWidth", u(v.observed_width)},
                     {L"observedHeight", u(v.observed_height)}});
    if (!v.IsScaleValid())
        add_problem(problems, L"Invalid Scale",
                    {{L"expectedScaleX", Variant(v.expected_scale_x)},
                     {L"expectedScaleY", Variant(v.expected_scale_y)},
                     {L"observedScaleX", Variant(v.observed_scale_x)},
                     {L"observedScaleY", Variant(v.observed_scale_y)}});
    if (v.observed_orientation != v.expected_orientation)
        add_problem(problems, L"Invalid Orientation",
                    {{L"expectedOrientation", i(v.expected_orientation)},
                     {L"observedOrientation", i(v.observed_orientation)}});
    // Only a depth below the expected one is a problem; for example, 8 observed against 10
    // expected is reported, while 12 observed is not.
    if (static_cast<std::uint32_t>(v.observed_bit_depth) < static_cast<std::uint32_t>(v.expected_bit_depth))
        add_problem(problems, L"Invalid Bit Depth",
                    {{L"expectedBitDepth", u(v.expected_bit_depth)}, {L"observedBitDepth", u(v.observed_bit_depth)}});
    return problems;
}

// The base destructor's own StopWorker call then finds stopped already set and returns without
// waiting.
ProxiedOrchestration::~ProxiedOrchestration() { StopWorker(); }

Results ProxiedOrchestration::SetPlaylist(const std::wstring& name, std::shared_ptr<IPlaylist> playlist) {
    // Its later callbacks find their orchestration by this GUID.
    if (playlist) playlist->SetOwnerGuid(GUID());
    return Orchestration::SetPlaylist(name, std::move(playlist));
}

void ProxiedOrchestration::PostEvent(const EventKind& kind, EventFields fields) {
    // Held across Post, so events posted from different threads are queued one at a time in the
    // order they took the lock.
    std::lock_guard lock(post_mutex_);
    // Once stopping, Post refuses the event and it is dropped.
    Post([this, kind = &kind, fields = std::move(fields)] { SendEvent(*kind, fields); });
}

void ProxiedOrchestration::SendEvent(const EventKind& kind, const EventFields& fields) {
    VariantMap payload;
    add(payload, L"event", Variant(std::wstring(kind.text)));
    for (const EventField& field : fields) add(payload, field.key, field_variant(field));

    VariantMap result;
    // Display events get short and long hardware names looked up from "hw"; an unknown type gives
    // empty names.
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
        // "Display Problems" appears only when validation succeeded and reported the display
        // invalid.
        if (info && info->ValidateDisplay(head_index, validation, false) == Results::Completion && validation &&
            !validation->IsValid())
            add(result, L"Display Problems", Variant(display_problems(*validation)));
    }
    add(result, L"payload", Variant(payload));
    // The status carries this orchestration's GUID and the kind's status.
    write_status(GUID(), kind.status, result);

    std::wstring text;
    // The whole result is turned into JSON under the name "value" and broadcast as text on the
    // kind's channel.
    Variant(result, L"value").ToJsonText(text);
    Broadcast(kind.channel, text);
}

void register_orchestrations() {
    // The factory is only stored here; each call to it makes a new orchestration.
    set_orchestration_factory([] { return std::make_shared<ProxiedOrchestration>(); });
}

}  // namespace vantle
