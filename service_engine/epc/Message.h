#pragma once
// A decoded request of the legacy message-socket protocol. Decoding carries
// out the request's display actions at once; nothing in the request makes
// the constructor throw, a failure ends the decoding and sets `error`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service_engine/epc/NNGClient.h"

namespace vantle {

class Image;

enum MSG_error : int {
    MSG_none = 0,
    MSG_bad_cbor = 1,
    MSG_bad_command = 2,
    MSG_bad_image = 3,
    MSG_display_not_found = 4,  // never produced
    MSG_cache_miss = 5,         // never produced
    MSG_init_too_late = 6,
    MSG_not_allowed = 7,        // never produced
};
inline constexpr int kMessageErrorCount = 8;
// "none", "bad-cbor", ...: what "errmsg" carries. Indexed by MSG_error.
extern const std::array<std::string, kMessageErrorCount> message_error_names;
// The name of a code; "unknown" outside the table.
const std::string& message_error_name(int code);

// Command indexes; 8 is unused and kNoCommand means none was found.
enum MessageCommand : int {
    kCommandShow = 0,
    kCommandCache = 1,
    kCommandHide = 2,
    kCommandWipe = 3,
    kCommandInfo = 4,
    kCommandInit = 5,
    kCommandCheck = 6,
    kCommandDelete = 7,
    kCommandOptout = 9,
    kNoCommand = 10,
};
// Indexed by command; the unused index holds an empty name.
extern const std::array<std::string, kNoCommand> message_command_names;

enum MessageSource : int { kSourceBindata = 0, kSourceCache = 1, kNoSource = 2 };
extern const std::array<std::string, 2> message_source_names;

// The quilt's "settings". Only vx, vy and aspect take effect.
struct QuiltSettings {
    std::int32_t vx = 1;
    std::int32_t vy = 1;
    std::int32_t vtotal = -1;
    float aspect = -1.0f;
    bool overscan = false;
    bool invert = false;
    float zoom = 1.0f;
    float corner_x = 0.0f;
    float corner_y = 0.0f;
    float offset = 0.0f;
    bool alpha = false;
    bool toein = false;
    float fov = 0.0f;
    float vertical = 0.0f;
    float viewcone = 0.0f;
    std::string bgcolor = "000000";
    bool blackIsTransparent = false;
};

// bool, integer (true unless 0) and text ("true" in any case); any other
// kind raises the JSON library's type error "Not a bool".
bool json_to_bool(const nlohmann::json& value);

class Message {
public:
    // One animated property of the request's image; kept with the request.
    struct Transition {
        std::shared_ptr<Image> image;
        std::int32_t target = 0;  // 0 alpha, 1 corner_x, 2 corner_y, 3 offset, 4 zoom
        float from = 1.0f;
        float to = 0.0f;
        double start = 0.0;  // whole seconds of the system clock since 1970
        float end = 0.0f;
        bool done = false;
        bool out_quint = false;
    };

    // A missing client record gets a fresh one.
    Message(const std::uint8_t* bytes, std::size_t size, std::shared_ptr<NNGClient> client);

    int command = kNoCommand;
    int source = kNoSource;
    std::shared_ptr<Image> image;
    std::shared_ptr<QuiltSettings> settings;
    std::string name;
    bool init_show = true;
    bool show = false;
    std::vector<Transition> transitions;
    std::function<void()> show_step;
    std::shared_ptr<NNGClient> client;
    int error = MSG_none;
    bool debug = false;

private:
    void Decode(const std::uint8_t* bytes, std::size_t size);
    void Init(const nlohmann::json& parameters);
    void QuiltSteps(const nlohmann::json& parameters, const nlohmann::json& quilt);
    void ImageSteps(const nlohmann::json* bin);
    void ReadTransitions(const nlohmann::json& parameters);
};

// The reply code of a decoded request: its error, else init-too-late for an
// init that is no longer the connection's first message, else 0.
int execute_command(const Message& request, const NNGClient& client);

}  // namespace vantle
