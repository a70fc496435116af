/*
 * Decodes one CBOR request of the legacy message protocol into a Message and carries out its
 * display actions during the decoding itself. Decode picks the command from the "cmd" map, then
 * hands off to Init, QuiltSteps, ImageSteps and ReadTransitions. Each of those reads its fields
 * through the range-checked readers in the anonymous namespace. Any failure ends the decoding as a
 * protocol error code with command reset to kNoCommand. Some display work may already have been
 * done by then. execute_command then turns the decoded request into the reply code.
 */
#include "service_engine/epc/Message.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "service_engine/core/IWindow.h"
#include "service_engine/core/Logger.h"
#include "service_engine/core/ProcessObjects.h"
#include "service_engine/core/StringHelpers.h"
#include "service_engine/epc/CborItem.h"
#include "service_engine/pictures/IPlaylist.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/framesources/Playlist.h"
#include "service_engine/framesources/StillFrameSource.h"
#include "service_engine/snorvel/Renderer.h"

namespace vantle {

using nlohmann::json;

const std::array<std::string, kMessageErrorCount> message_error_names = {
    "none", "bad-cbor", "bad-command", "bad-image", "display-not-found", "cache-miss", "init-too-late", "not-allowed"};

const std::array<std::string, kNoCommand> message_command_names = {
    "show", "cache", "hide", "wipe", "info", "init", "check", "delete", "", "optout"};

const std::array<std::string, 2> message_source_names = {"bindata", "cache"};

// A negative code or one of 8 and above falls outside the table and gives "unknown"; for example,
// -1 and 8 both do.
const std::string& message_error_name(int code) {
    static const std::string unknown = "unknown";
    return code >= 0 && code < kMessageErrorCount ? message_error_names[static_cast<std::size_t>(code)] : unknown;
}

namespace {

// A protocol error raised by a decoding step; it ends the decoding.
struct MessageFailure {
    int code;
};

// Decode catches this type apart from std::exception, so the code passed here is kept instead of
// becoming bad-command.
[[noreturn]] void fail(int code) { throw MessageFailure{code}; }

// The member of a container read with a default: null for a null container
// or a map without the key (the caller takes the default); a container of
// another kind is an error.
const json* member(const json& container, const char* key) {
    // A null value stands for an absent container here. This lets callers pass optional sub-maps
    // such as "focus" without checking them first.
    if (container.is_null()) return nullptr;
    if (!container.is_object())
        throw json::type_error::create(306, std::string("cannot read \"") + key + "\" from a " + container.type_name(),
                                       nullptr);
    // Only a missing key falls back to the default. A key that is present but holds null is handed
    // to the converter, so as_int32 of null throws while as_text of null gives "null".
    auto it = container.find(key);
    return it == container.end() ? nullptr : &*it;
}

// Text that is not a JSON string is serialised instead of rejected. For example, 42 becomes "42"
// and {"a":1} becomes its JSON text.
std::string as_text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Numbers are checked against the target's range: a float that does not fit
// an integer would otherwise be undefined, not just wrong.
std::int32_t as_int32(const json& value) {
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Written as a negated range test so that NaN fails it too, because every comparison with
        // NaN is false. For example, 3e9 throws, while 2.7 passes and truncates to 2.
        if (!(d >= std::numeric_limits<std::int32_t>::min() && d <= std::numeric_limits<std::int32_t>::max()))
            throw json::out_of_range::create(406, "number out of range", nullptr);
        return static_cast<std::int32_t>(d);
    }
    if (value.is_number_unsigned()) {
        // Any unsigned value above 2147483647 throws. This check is needed because get<int32_t>
        // would silently wrap such a value.
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            throw json::out_of_range::create(406, "number out of range", nullptr);
    } else if (value.is_number_integer()) {
        const std::int64_t i = value.get<std::int64_t>();
        if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
            throw json::out_of_range::create(406, "number out of range", nullptr);
    }
    return value.get<std::int32_t>();
}

float as_float(const json& value) {
    // get<double> throws the library's type error for a value that is not a number. Infinities and
    // NaN pass through unchanged.
    const double d = value.get<double>();
    // Converting a finite double beyond the float range is undefined, so the value saturates
    // instead. For example, 1e39 gives +infinity and -1e39 gives -infinity.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

template <class T, class Convert>
T read_or(const json& container, const char* key, T fallback, Convert convert) {
    const json* v = member(container, key);
    // The converter runs only on a present value, so any exception it throws reaches Decode and
    // becomes bad-command.
    return v ? static_cast<T>(convert(*v)) : fallback;
}
bool bool_or(const json& c, const char* key, bool fallback) { return read_or(c, key, fallback, json_to_bool); }
std::int32_t int_or(const json& c, const char* key, std::int32_t fallback) { return read_or(c, key, fallback, as_int32); }
float float_or(const json& c, const char* key, float fallback) { return read_or(c, key, fallback, as_float); }
std::string text_or(const json& c, const char* key, std::string fallback) {
    return read_or(c, key, std::move(fallback), as_text);
}

// The first window; a missing one skips the action.
std::shared_ptr<IWindow> first_window(const char* action) {
    auto window = get_window_for_head(-1);
    if (!window) log_utf8(Warning, std::string("Legacy request: no window to ") + action + "; skipped");
    return window;
}

void activate_and_show(const std::string& name) {
    auto window = first_window("show the playlist on");
    if (!window) return;
    window->ActivatePlaylist(utf8_to_wide(name), nullptr);
    bool shown = false;
    window->IsShown(&shown);
    if (!shown) window->Show(true);
}

// Each field keeps its QuiltSettings default when its key is absent.
std::shared_ptr<QuiltSettings> read_settings(const json& s) {
    auto q = std::make_shared<QuiltSettings>();
    q->vx = int_or(s, "vx", q->vx);
    q->vy = int_or(s, "vy", q->vy);
    q->vtotal = int_or(s, "vtotal", q->vtotal);
    q->aspect = float_or(s, "aspect", q->aspect);
    q->overscan = bool_or(s, "overscan", q->overscan);
    q->invert = bool_or(s, "invert", q->invert);
    q->zoom = float_or(s, "zoom", q->zoom);
    if (const json* corner = member(s, "corner")) {
        // Only the first two elements are read and any further ones are ignored. A one-element
        // array or a non-array throws.
        if (!corner->is_array() || corner->size() < 2)
            throw json::type_error::create(302, "\"corner\" is not an array of two numbers", nullptr);
        q->corner_x = as_float((*corner)[0]);
        q->corner_y = as_float((*corner)[1]);
    }
    // Like "toein" below, a null value counts as absent here.
    if (const json* focus = member(s, "focus"); focus && !focus->is_null())
        q->offset = float_or(*focus, "offset", q->offset);
    q->alpha = bool_or(s, "alpha", q->alpha);
    // Any non-null "toein", even an empty map, turns toein on. Its sub-fields then keep their
    // defaults unless given.
    if (const json* toein = member(s, "toein"); toein && !toein->is_null()) {
        q->toein = true;
        q->fov = float_or(*toein, "fov", q->fov);
        q->vertical = float_or(*toein, "vertical", q->vertical);
        q->viewcone = float_or(*toein, "viewcone", q->viewcone);
        q->bgcolor = text_or(*toein, "bgcolor", q->bgcolor);
    }
    q->blackIsTransparent = bool_or(s, "blackIsTransparent", q->blackIsTransparent);
    return q;
}

}  // namespace

bool json_to_bool(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    // Only integers are accepted. A float such as 1.0 is not an integer here, so it reaches the
    // type error below.
    if (value.is_number_integer()) return value.is_number_unsigned() ? value.get<std::uint64_t>() != 0
                                                                     : value.get<std::int64_t>() != 0;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        static const char kTrue[] = "true";
        if (text.size() != 4) return false;
        // OR-ing 0x20 maps ASCII capitals to lower case, so "TRUE" and "True" match. Any text
        // other than four characters is false, not an error.
        for (std::size_t i = 0; i < 4; ++i)
            if ((text[i] | 0x20) != kTrue[i]) return false;
        return true;
    }
    throw json::type_error::create(302, "Not a bool", nullptr);
}

Message::Message(const std::uint8_t* bytes, std::size_t size, std::shared_ptr<NNGClient> client_record)
    : client(client_record ? std::move(client_record) : std::make_shared<NNGClient>()) {
    Decode(bytes, size);
}

void Message::Decode(const std::uint8_t* bytes, std::size_t size) {
    const auto item = decode_cbor_item(bytes, size);
    // Undecodable bytes are reported without entering the try block. No action has been taken at
    // this point.
    if (!item) {
        error = MSG_bad_cbor;
        command = kNoCommand;
        return;
    }
    try {
        const json& request = *item;
        const json* bin = member(request, "bin");
        const json& cmd = request.at("cmd");
        // A cmd with more than one entry must be a map of exactly two. One of the two must be
        // "debug", or at() throws and the result is bad-command. For example, {"show":…,"debug":1}
        // is accepted but {"show":…,"hide":…} is not.
        if ((cmd.is_object() || cmd.is_array()) && cmd.size() > 1) {
            if (cmd.size() > 2 || !cmd.is_object()) fail(MSG_bad_command);
            debug = json_to_bool(cmd.at("debug"));
        }
        int found = kNoCommand;
        // The search follows table order, so the lowest index present wins, and the empty name at
        // index 8 is skipped. An array cmd never matches.
        if (cmd.is_object())
            for (int i = 0; i < kNoCommand && found == kNoCommand; ++i) {
                const std::string& command_name = message_command_names[static_cast<std::size_t>(i)];
                if (!command_name.empty() && cmd.contains(command_name)) found = i;
            }
        if (found == kNoCommand) fail(MSG_bad_command);
        command = found;
        const std::string& command_name = message_command_names[static_cast<std::size_t>(found)];
        spdlog::debug("Got command type: {}", command_name);
        const json& parameters = cmd.at(command_name);
        switch (command) {
            case kCommandShow:
            case kCommandCache: {
                const json* quilt = member(parameters, "quilt");
                // "show" must be read before QuiltSteps, which uses it to decide whether to run a
                // second pass.
                show = bool_or(parameters, "show", false);
                if (quilt && !quilt->is_null()) QuiltSteps(parameters, *quilt);
                // source is set only by QuiltSteps. A show request without a quilt therefore
                // leaves it at kNoSource, and the "bin" bytes are not read. ImageSteps comes after
                // QuiltSteps because it needs their settings, name and show_step.
                if (command == kCommandCache || source == kSourceBindata) ImageSteps(bin);
                // Runs after ImageSteps because transitions are kept only for a decoded image.
                ReadTransitions(parameters);
                break;
            }
            case kCommandHide:
            case kCommandWipe:
                // Hide and wipe both only hide the first window here. Info and optout do nothing
                // while decoding.
                if (auto window = first_window("hide")) window->Show(false);
                break;
            case kCommandInit:
                Init(parameters);
                break;
            case kCommandCheck:
            case kCommandDelete:
                name = as_text(parameters.at("name"));
                break;
            default:
                break;
        }
    } catch (const MessageFailure& failure) {
        log_utf8(Debug, "Message parse threw user exception: " + message_error_name(failure.code));
        error = failure.code;
        command = kNoCommand;
    } catch (const std::exception& e) {
        log_utf8(Debug, std::string("Message parse threw exception: ") + e.what());
        error = MSG_bad_command;
        command = kNoCommand;
    }
}

void Message::Init(const json& parameters) {
    // Init is accepted only on a connection's first message, because the server clears
    // first_message when a later one arrives.
    if (!client->first_message) fail(MSG_init_too_late);
    client->initialised = true;
    // Fields left out of the init keep the client's earlier values.
    client->appid = text_or(parameters, "appid", client->appid);
    client->debug = bool_or(parameters, "debug", client->debug);
    client->greedy = bool_or(parameters, "greedy", client->greedy);
    init_show = bool_or(parameters, "show", true);
    const std::string onclose = text_or(parameters, "onclose", "");
    // An unrecognised or absent "onclose" sets hide only when the init shows. For example,
    // {"show":false} with no onclose leaves the client's previous onclose in place.
    if (onclose == "wipe") client->onclose = 0;
    else if (onclose == "none") client->onclose = 2;
    else if (onclose == "hide" || init_show) client->onclose = 1;
}

void Message::QuiltSteps(const json& parameters, const json& quilt) {
    // The second pass runs only for show:true. The trace below follows both passes.
    const int passes = show ? 2 : 1;
    for (int pass = 1; pass <= passes; ++pass) {
        std::string pass_name;
        // For cache, the first pass only takes the name. source stays kNoSource, so a second pass
        // stores show_step for that name.
        if (pass == 1 && command == kCommandCache) {
            name = as_text(quilt.at("name"));
            continue;
        }
        if (pass == 1) {
            pass_name = as_text(parameters.at("source"));
            source = kNoSource;
            for (std::size_t i = 0; i < message_source_names.size(); ++i)
                if (message_source_names[i] == pass_name) source = static_cast<int>(i);
            if (source == kNoSource) fail(MSG_bad_command);
        } else {
            pass_name = as_text(quilt.at("name"));
        }
        // A cached playlist is activated at once, on every pass. For bindata the activation is
        // deferred to show_step until ImageSteps has added the playlist. A first pass stores the
        // source text, "bindata", and a second pass replaces it with the quilt's name.
        if (source == kSourceCache) {
            name = as_text(quilt.at("name"));
            activate_and_show(name);
        } else {
            show_step = [pass_name] { activate_and_show(pass_name); };
        }
    }
    (void)text_or(quilt, "type", "image");
    // Settings are read after the passes, so a bad source fails before any settings are parsed.
    if (const json* s = member(quilt, "settings"); s && !s->is_null()) settings = read_settings(*s);
}

void Message::ImageSteps(const json* bin) {
    if (!bin || !bin->is_binary()) throw json::type_error::create(302, "\"bin\" is not a byte string", nullptr);
    const auto& data = bin->get_binary();
    // The image is kept even when no window exists, so transitions can still refer to it.
    image = image_from_memory(-1, data.data(), data.size(), false);
    if (!image) fail(MSG_bad_image);
    // aspect defaults to -1, so its magnitude is passed on.
    if (settings) image->SetQuiltSettings(settings->vx, settings->vy, std::fabs(settings->aspect));
    auto window = first_window("show the picture on");
    if (!window) return;
    std::shared_ptr<Renderer> renderer;
    window->GetRenderer(&renderer);
    std::shared_ptr<IPlaylist> playlist;
    std::shared_ptr<IFrameSource> still;
    if (make_playlist(0, renderer_event_relay(renderer), playlist) != Results::Completion || !playlist ||
        make_still_frame_source_from_image(image, still) != Results::Completion || !still)
        throw std::runtime_error("could not make the picture's playlist");
    playlist->AppendEntry(still);
    playlist->SetLoop(true);
    // A show request always replaces the playlist named "bindata", while cache stores the image
    // under the request's name.
    window->AddPlaylist(command == kCommandShow ? std::wstring(L"bindata") : utf8_to_wide(name), playlist);
    // Called after AddPlaylist so that the activated playlist already exists.
    if (show_step) show_step();
}

void Message::ReadTransitions(const json& parameters) {
    if (!parameters.is_object()) return;
    const json* all = member(parameters, "transitions");
    if (!all || all->is_null() || !image) return;
    static const std::pair<const char*, std::int32_t> kTargets[] = {
        {"corner_x", 1}, {"corner_y", 2}, {"alpha", 0}, {"offset", 3}, {"zoom", 4}};
    // Every transition of one request shares this start, counted in whole seconds. For example,
    // with start 1000 and duration 2.5 the end is 1002.5.
    const double start = static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    for (const auto& [key, target] : kTargets) {
        const json* t = member(*all, key);
        if (!t || t->is_null()) continue;
        Transition transition;
        const std::string ease = text_or(*t, "ease", "linear");
        const float duration = float_or(*t, "duration", 1.0f);
        transition.to = float_or(*t, "to", 0.0f);
        transition.from = float_or(*t, "from", 1.0f);
        transition.image = image;
        transition.target = target;
        transition.start = start;
        transition.end = static_cast<float>(start) + duration;
        transition.out_quint = ease == "outQuint";
        transitions.push_back(std::move(transition));
    }
}

int execute_command(const Message& request, const NNGClient& client) {
    // A decoding error always takes precedence. An init that passed decoding was first, so this
    // check repeats Init's own rule.
    if (request.error != MSG_none) return request.error;
    if (request.command == kCommandInit) return client.first_message ? MSG_none : MSG_init_too_late;
    return MSG_none;
}

}  // namespace vantle
