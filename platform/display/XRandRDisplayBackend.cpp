/*
 * Lists the monitors of an X display through RandR and fills each one's rectangle, rotation,
 * refresh rate, output name, EDID, colour depth and desktop scale. open() makes a private
 * connection, insists on RandR 1.2 and records whether the RandR 1.5 monitor list may be used.
 * enumerate() holds the backend mutex and a process-wide error trap for the whole walk, so
 * requests about an output that vanishes meanwhile do not end the process. It takes rectangles
 * either from the server's monitor list or from the CRTC of each connected output, describes them
 * through the same helper, and then stamps the screen-wide depth and scale on every entry.
 */
#include "platform/display/XRandRDisplayBackend.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/x11/XConnections.h"

namespace vantle::display {

// Owns the private X connection; its destructor closes it, so a backend whose open() failed part
// way still releases the display.
struct XRandRDisplayBackend::Connection {
    Display* display = nullptr;
    Window root = 0;
    int major = 0;
    int minor = 0;
    bool use_monitor_list = true;

    // Compares the server's RandR version with a needed one, e.g. server 1.6 passes at_least(1, 5)
    // because the minors compare only when the majors are equal.
    bool at_least(int ma, int mi) const { return major > ma || (major == ma && minor >= mi); }
    ~Connection() {
        if (display) x11::close_connection(display);
    }
};

namespace {

// Caps the EDID read at 32768 bytes; XRRGetOutputProperty takes its length in 32-bit units, hence
// the division by 4 below.
constexpr long kMaxEdidBytes = 256 * 128;

// Outputs can vanish between two requests; the resulting X error must not
// end the process. Errors of other connections go to whoever handled them.
std::mutex g_trap_mutex;
// Only one trap is live at a time because every ErrorTrap holds g_trap_mutex, so these two globals
// describe that one trap.
Display* g_trap_display = nullptr;
XErrorHandler g_previous_handler = nullptr;

int trap_error(Display* display, XErrorEvent* event) {
    // Errors of the trapped display are swallowed by returning 0; any other connection's error is
    // passed to the handler that was installed before.
    if (display == g_trap_display) return 0;
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

class ErrorTrap {
public:
    // The first XSync flushes errors of earlier requests so they still reach the previous handler
    // before ours is installed.
    explicit ErrorTrap(Display* display) : lock_(g_trap_mutex), display_(display) {
        XSync(display_, False);
        g_trap_display = display_;
        g_previous_handler = XSetErrorHandler(trap_error);
    }
    ~ErrorTrap() {
        // Syncing again makes the server report every error of the trapped requests while this
        // handler is still in place; restoring the handler first would let a late error reach the
        // default one.
        XSync(display_, False);
        XSetErrorHandler(g_previous_handler);
        g_trap_display = nullptr;
        g_previous_handler = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    // Declared first so the mutex is taken before the constructor body installs the handler and
    // released only after the destructor has restored it.
    std::lock_guard<std::mutex> lock_;
    Display* display_;
};

// Frees an Xlib/RandR allocation with the matching free function at scope end; a null result from
// the call is allowed and skips the free.
template <class T, void (*Free)(T*)>
struct XPtr {
    T* p;
    explicit XPtr(T* raw) : p(raw) {}
    ~XPtr() {
        if (p) Free(p);
    }
    XPtr(const XPtr&) = delete;
    XPtr& operator=(const XPtr&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};
using Resources = XPtr<XRRScreenResources, XRRFreeScreenResources>;
using OutputInfo = XPtr<XRROutputInfo, XRRFreeOutputInfo>;
using CrtcInfo = XPtr<XRRCrtcInfo, XRRFreeCrtcInfo>;
void free_monitors(XRRMonitorInfo* m) { XRRFreeMonitors(m); }
void free_x(char* p) { XFree(p); }

// Refresh is dot clock over pixels per frame; e.g. 148500000 / (2200 × 1125) gives 60 Hz. Double
// scan counts each line twice and interlace sends half the lines per field, so both adjust the
// line count. Unknown mode ids or zero totals give 0.
double mode_refresh(const XRRScreenResources* res, RRMode id) {
    for (int i = 0; i < res->nmode; ++i) {
        const XRRModeInfo& m = res->modes[i];
        if (m.id != id) continue;
        double lines = m.vTotal;
        if (m.modeFlags & RR_DoubleScan) lines *= 2;
        if (m.modeFlags & RR_Interlace) lines /= 2;
        if (m.hTotal == 0 || lines == 0) return 0.0;
        return double(m.dotClock) / (double(m.hTotal) * lines);
    }
    return 0.0;
}

int rotation_degrees(Rotation r) {
    if (r & RR_Rotate_90) return 90;
    if (r & RR_Rotate_180) return 180;
    if (r & RR_Rotate_270) return 270;
    return 0;
}

std::vector<std::uint8_t> read_output_edid(Display* display, RROutput output) {
    // The atom exists once any client or driver has named it; asked afresh
    // each time so an EDID set after we connected is still seen.
    for (const char* name : {"EDID", "EDID_DATA"}) {
        // With only_if_exists set, XInternAtom returns None when nobody has named the atom, so
        // that name is skipped without creating it.
        Atom atom = XInternAtom(display, name, True);
        if (atom == None) continue;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        int status = XRRGetOutputProperty(display, output, atom, 0, kMaxEdidBytes / 4, False, False,
                                          AnyPropertyType, &type, &format, &count, &after, &data);
        std::vector<std::uint8_t> edid;
        // Only 8-bit data is accepted as EDID bytes; an empty result falls through to the next
        // property name.
        if (status == Success && data && format == 8) edid.assign(data, data + count);
        if (data) XFree(data);
        if (!edid.empty()) return edid;
    }
    return {};
}

// Starts from the screen depth and replaces it with the bits per pixel of the pixmap format of
// that depth, so a depth-24 screen whose format lists 32 reports 32.
int bits_per_pixel(Display* display) {
    int depth = DefaultDepth(display, DefaultScreen(display));
    int count = 0;
    int bpp = depth;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == depth) bpp = formats[i].bits_per_pixel;
        XFree(formats);
    }
    return bpp;
}

// X has one desktop scale: the Xft.dpi resource, read from the root window
// each time so a change made after we connected counts.
int dpi_scale_percent(Display* display, Window root) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // Reads up to 65536 32-bit units of the root window's resource string; a missing property
    // leaves the text empty, which yields 100.
    if (XGetWindowProperty(display, root, XA_RESOURCE_MANAGER, 0, 1 << 16, False, XA_STRING, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 8)
        text.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return XRandRDisplayBackend::dpi_scale_from_resources(text);
}

// Fills rotation, refresh, output name and EDID from one output.
bool describe_output(Display* display, XRRScreenResources* res, RROutput output, MonitorInfo& m,
                     RRCrtc* crtc_out = nullptr) {
    // Returns whether the output is connected. The rectangle is written only when crtc_out is
    // given and the output is connected, so the monitor-list path keeps the rectangle it already
    // set.
    OutputInfo info(XRRGetOutputInfo(display, res, output));
    if (!info) return false;
    m.output_name.assign(info->name, std::size_t(info->nameLen));
    if (crtc_out) *crtc_out = info->crtc;
    if (info->crtc) {
        if (CrtcInfo crtc{XRRGetCrtcInfo(display, res, info->crtc)}) {
            m.rotation = rotation_degrees(crtc->rotation);
            m.refresh_hz = mode_refresh(res, crtc->mode);
            if (crtc_out && info->connection == RR_Connected)
                m.rect = {crtc->x, crtc->y, std::int32_t(crtc->x + int(crtc->width)),
                          std::int32_t(crtc->y + int(crtc->height))};
        }
    }
    m.edid = read_output_edid(display, output);
    return info->connection == RR_Connected;
}

}  // namespace

// Takes the last "Xft.dpi:" line, scaling by 96 DPI as 100 %, e.g. 120 gives 125. Values of 9600
// DPI or more are ignored, and a result outside 25..1000 falls back to 100; "Xft.dpi: 20" gives
// 21, which becomes 100.
int XRandRDisplayBackend::dpi_scale_from_resources(std::string_view resources) {
    int percent = 100;
    while (!resources.empty()) {
        std::size_t end = resources.find('\n');
        std::string line(resources.substr(0, end));
        // The last line may lack a newline; then the whole rest is consumed so the loop ends.
        resources.remove_prefix(end == std::string_view::npos ? resources.size() : end + 1);
        if (line.rfind("Xft.dpi:", 0) != 0) continue;
        double dpi = std::strtod(line.c_str() + 8, nullptr);
        if (dpi > 0 && dpi < 96.0 * 100) percent = int(std::lround(dpi * 100.0 / 96.0));
    }
    return percent >= 25 && percent <= 1000 ? percent : 100;
}

std::unique_ptr<XRandRDisplayBackend> XRandRDisplayBackend::open(const std::string& display_name,
                                                                 std::string* error, bool use_monitor_list) {
    // Writes the reason to *error only when the caller passed one and always yields null.
    auto fail = [&](std::string why) -> std::unique_ptr<XRandRDisplayBackend> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    auto c = std::make_unique<Connection>();
    // Ours: a lost server must not end the process from the display poll.
    c->display = x11::open_connection(display_name);
    if (!c->display) {
        // With an empty name the message shows $DISPLAY, or "(unset)" when that too is missing.
        const char* shown = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
        return fail(std::string("cannot open X display ") + (shown ? shown : "(unset)"));
    }
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(c->display, &event_base, &error_base) ||
        !XRRQueryVersion(c->display, &c->major, &c->minor) || !c->at_least(1, 2))
        return fail("the X display has no RandR 1.2");
    c->root = DefaultRootWindow(c->display);
    // The monitor list needs RandR 1.5; older servers, or a caller asking not to use it, get the
    // walk over outputs.
    c->use_monitor_list = use_monitor_list && c->at_least(1, 5);
    return std::unique_ptr<XRandRDisplayBackend>(new XRandRDisplayBackend(std::move(c)));
}

XRandRDisplayBackend::XRandRDisplayBackend(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

XRandRDisplayBackend::~XRandRDisplayBackend() = default;

DisplayEnumeration XRandRDisplayBackend::enumerate() {
    std::lock_guard lock(mutex_);
    DisplayEnumeration result;
    Display* display = connection_->display;
    Window root = connection_->root;
    ErrorTrap trap(display);

    // RandR 1.3's call returns the server's current configuration without making it probe the
    // outputs; 1.2 servers only have the probing call.
    Resources res(connection_->at_least(1, 3) ? XRRGetScreenResourcesCurrent(display, root)
                                              : XRRGetScreenResources(display, root));
    if (!res) {
        result.error = "RandR gave no screen resources";
        return result;
    }
    const int bpp = bits_per_pixel(display);
    const int scale = dpi_scale_percent(display, root);

    if (connection_->use_monitor_list) {
        int count = 0;
        // With get_active set to True only monitors that are currently shown are returned; a null
        // list leaves the loop without entries.
        XPtr<XRRMonitorInfo, free_monitors> monitors(XRRGetMonitors(display, root, True, &count));
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo& mi = monitors.p[i];
            MonitorInfo m;
            // Monitor geometry is kept as left, top, right, bottom edges.
            m.rect = {mi.x, mi.y, mi.x + mi.width, mi.y + mi.height};
            m.primary = mi.primary;
            // A monitor spanning several outputs (tiles) is named and
            // identified by its first one.
            if (mi.noutput > 0) describe_output(display, res.p, mi.outputs[0], m);
            if (m.output_name.empty()) {
                // Without a described output the monitor's own atom name is used, else a made-up
                // "monitor-" name with its index.
                XPtr<char, free_x> name(XGetAtomName(display, mi.name));
                m.output_name = name ? name.p : "monitor-" + std::to_string(i);
            }
            result.monitors.push_back(std::move(m));
        }
    } else {
        // Outputs without a CRTC or not connected are skipped; the primary output can only be
        // asked for from RandR 1.3 on, so older servers mark none here.
        RROutput primary = connection_->at_least(1, 3) ? XRRGetOutputPrimary(display, root) : None;
        for (int i = 0; i < res->noutput; ++i) {
            MonitorInfo m;
            RRCrtc crtc = None;
            if (!describe_output(display, res.p, res->outputs[i], m, &crtc) || crtc == None) continue;
            m.primary = res->outputs[i] == primary;
            result.monitors.push_back(std::move(m));
        }
    }

    // Depth and scale are screen-wide in X, so every monitor gets the same values.
    bool any_primary = false;
    for (auto& m : result.monitors) {
        m.bits_per_pixel = bpp;
        m.dpi_scale_percent = scale;
        m.handle = handle_for_output(m.output_name);
        assign_hardware_id(m);
        any_primary = any_primary || m.primary;
    }
    // When the server marked no primary, the first listed monitor becomes primary, so a non-empty
    // result always has one.
    if (!any_primary && !result.monitors.empty()) result.monitors.front().primary = true;
    return result;
}

}  // namespace vantle::display
