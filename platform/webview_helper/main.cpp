// brevaneqz-webview: the editor page's browser (WebKitGTK), in a process of its own so that the
// host's process never loads a toolkit. The plug-in starts it with one end of a socket pair:
//
//     brevaneqz-webview --socket=<fd>
//
// and speaks the frames of platform/browser_frames.h on it: the start-up record first, then
// pages, notices, scripts and scale changes. The helper answers with its plug window once and
// then the page's messages. It ends when the socket closes or its window is destroyed.

#include "platform/browser_frames.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace BrevaneQZ::Platform;

// Beyond this the plug-in is not reading: give up rather than grow.
constexpr size_t kMaxPendingBytes = 64u << 20;

void logProblem(const std::string& text) { std::fprintf(stderr, "brevaneqz-webview: %s\n", text.c_str()); }

struct Helper {
    int fd = -1;
    BrowserFrameReader reader{BrowserPeer::kPlugin};
    std::string pending;  // bytes for the plug-in that the socket did not take yet
    guint writeWatch = 0;
    bool started = false;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkCssProvider* nativeScale = nullptr;  // the scale of what GTK draws itself: tooltips, menus
    std::string allowedUrl;  // the one document that may load; nothing loads while it is empty
};

void quit(const char* why) {
    if (why) logProblem(why);
    gtk_main_quit();
}

gboolean onWritable(gint, GIOCondition, gpointer data);

void flush(Helper& h) {
    if (sendBrowserBytes(h.fd, h.pending) != BrowserSocketState::kOpen) return quit(nullptr);
    if (!h.pending.empty() && h.writeWatch == 0) h.writeWatch = g_unix_fd_add(h.fd, G_IO_OUT, onWritable, &h);
}

gboolean onWritable(gint, GIOCondition, gpointer data) {
    auto& h = *static_cast<Helper*>(data);
    h.writeWatch = 0;
    flush(h);
    return G_SOURCE_REMOVE;
}

void send(Helper& h, const BrowserFrame& frame) {
    const auto bytes = encodeBrowserFrame(frame);
    if (bytes.empty()) return logProblem("a page message too large to send was dropped");
    if (h.pending.size() + bytes.size() > kMaxPendingBytes) return quit("the plug-in stopped reading");
    h.pending += bytes;
    if (h.writeWatch == 0) flush(h);
}

// The URL without its fragment (moving within the page is no navigation away from it) and with
// its escapes decoded, so that the engine's spelling of the page's address and the plug-in's match.
std::string pageAddress(const char* url) {
    std::string s = url ? url : "";
    s = s.substr(0, s.find('#'));
    gchar* decoded = g_uri_unescape_string(s.c_str(), nullptr);
    if (!decoded) return s;
    s = decoded;
    g_free(decoded);
    return s;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    const auto& h = *static_cast<Helper*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!h.allowedUrl.empty() && pageAddress(uri) == pageAddress(h.allowedUrl.c_str())) {
            webkit_policy_decision_use(decision);
        } else {
            logProblem(std::string("refused a navigation to ") + (uri ? uri : "nothing"));
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // Links leave through the page's own "openExternalUrl".
        logProblem("refused a new window");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Only the page itself shows: no frames inside it and no downloads.
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
            webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    default:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& h = *static_cast<Helper*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return logProblem("dropped a page message that is not text");
    gchar* text = jsc_value_to_string(value);
    const char* uri = webkit_web_view_get_uri(h.view);
    send(h, BrowserMessageFrame{text ? text : "", uri ? uri : ""});
    g_free(text);
}

// The host's window is no XEmbed socket and never hands the plug keyboard focus: take it on a
// click, before the page handles the click.
gboolean onButtonPress(GtkWidget* widget, GdkEvent* event, gpointer data) {
    auto& h = *static_cast<Helper*>(data);
    GdkWindow* window = gtk_widget_get_window(h.plug);
    if (window) {
        GdkDisplay* display = gdk_window_get_display(window);
        gdk_x11_display_error_trap_push(display);
        XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(window), RevertToParent,
                       gdk_event_get_time(event));
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    gtk_widget_grab_focus(widget);
    return FALSE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no browser menu (reload, back, open link) inside the editor
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
    quit("the page's web process ended");
}

// The page's zoom, and the text resolution of the tooltips and menus GTK draws for the page, which
// would otherwise stay at the 96 the page's scale needs.
void setScale(Helper& h, double scale) {
    webkit_web_view_set_zoom_level(h.view, scale);
    char dpi[G_ASCII_DTOSTR_BUF_SIZE];
    const std::string css = std::string("* { -gtk-dpi: ") + g_ascii_dtostr(dpi, sizeof dpi, 96.0 * scale) + "; }";
    gtk_css_provider_load_from_data(h.nativeScale, css.c_str(), -1, nullptr);
}

void start(Helper& h, const BrowserStartFrame& f) {
    h.started = true;
    h.plug = gtk_plug_new(0);
    gtk_window_set_default_size(GTK_WINDOW(h.plug), f.width, f.height);
    g_signal_connect(h.plug, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { quit(nullptr); }), nullptr);

    // The scrolled window takes whatever size the plug-in gives and never asks for the page's.
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
    gtk_container_add(GTK_CONTAINER(h.plug), scrolled);

    h.content = webkit_user_content_manager_new();
    g_signal_connect(h.content, "script-message-received::brevaneqz", G_CALLBACK(onScriptMessage), &h);
    webkit_user_content_manager_register_script_message_handler(h.content, "brevaneqz");
    h.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(h.content));
    WebKitSettings* settings = webkit_web_view_get_settings(h.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    h.nativeScale = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(h.plug), GTK_STYLE_PROVIDER(h.nativeScale),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    setScale(h, f.scale);
    g_signal_connect(h.view, "decide-policy", G_CALLBACK(onDecidePolicy), &h);
    g_signal_connect(h.view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    g_signal_connect(h.view, "button-press-event", G_CALLBACK(onButtonPress), &h);
    g_signal_connect(h.view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
    gtk_container_add(GTK_CONTAINER(scrolled), GTK_WIDGET(h.view));

    // A plug made without a socket marks itself mapped for its embedder, which maps it.
    gtk_widget_show_all(h.plug);
    // The window must exist on the server before its id leaves the process.
    gdk_display_sync(gtk_widget_get_display(h.plug));
    send(h, BrowserReadyFrame{static_cast<uint32_t>(gtk_plug_get_id(GTK_PLUG(h.plug)))});
}

void setScripts(Helper& h, const std::string* startupScript) {
    webkit_user_content_manager_remove_all_scripts(h.content);
    if (startupScript) {
        WebKitUserScript* script =
            webkit_user_script_new(startupScript->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(h.content, script);
        webkit_user_script_unref(script);
    }
    webkit_settings_set_enable_javascript(webkit_web_view_get_settings(h.view), startupScript != nullptr);
}

std::string escapeHtml(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

void showNotice(Helper& h, const std::string& text) {
    h.allowedUrl = "about:blank";
    setScripts(h, nullptr);
    const std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
        "<style>html{background:#202226;color:#d8dade;font:15px sans-serif}"
        "body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center}"
        "p{max-width:36em;padding:0 2em;text-align:center;line-height:1.5;white-space:pre-wrap}</style>"
        "</head><body><p>" +
        escapeHtml(text) + "</p></body></html>";
    webkit_web_view_load_html(h.view, html.c_str(), nullptr);
}

void handle(Helper& h, BrowserFrame& frame) {
    if (!h.started) {
        if (auto* f = std::get_if<BrowserStartFrame>(&frame)) return start(h, *f);
        return quit("the first frame was no start-up record");
    }
    if (auto* f = std::get_if<BrowserNavigateFrame>(&frame)) {
        h.allowedUrl = f->url;
        setScripts(h, &f->startupScript);
        webkit_web_view_load_uri(h.view, f->url.c_str());
    } else if (auto* f = std::get_if<BrowserNoticeFrame>(&frame)) {
        showNotice(h, f->text);
    } else if (auto* f = std::get_if<BrowserEvaluateFrame>(&frame)) {
        webkit_web_view_evaluate_javascript(h.view, f->script.data(), static_cast<gssize>(f->script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    } else if (auto* f = std::get_if<BrowserScaleFrame>(&frame)) {
        setScale(h, f->scale);
    } else {
        logProblem("dropped a second start-up record");
    }
}

gboolean onReadable(gint, GIOCondition, gpointer data) {
    auto& h = *static_cast<Helper*>(data);
    bool more = true;
    while (more) {
        const auto state = readBrowserBytes(h.fd, h.reader, more);
        BrowserFrame frame;
        std::string error;
        for (;;) {
            const auto result = h.reader.next(frame, error);
            if (result == BrowserFrameReader::Result::kNone) break;
            if (result == BrowserFrameReader::Result::kBroken) {
                quit(("the plug-in's stream broke: " + error).c_str());
                return G_SOURCE_REMOVE;
            }
            if (result == BrowserFrameReader::Result::kDropped) {
                logProblem("dropped " + error);
                continue;
            }
            handle(h, frame);
        }
        if (state != BrowserSocketState::kOpen) {
            quit(nullptr);  // the plug-in closed the editor
            return G_SOURCE_REMOVE;
        }
    }
    return G_SOURCE_CONTINUE;
}

// The socket's descriptor from "--socket=<n>": digits only, and an open socket.
int socketArgument(int argc, char** argv) {
    const std::string prefix = "--socket=";
    if (argc != 2 || std::string(argv[1]).rfind(prefix, 0) != 0) return -1;
    const std::string digits = std::string(argv[1]).substr(prefix.size());
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int fd = std::atoi(digits.c_str());
    struct stat info {};
    if (fd < 3 || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return -1;
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    Helper h;
    h.fd = socketArgument(argc, argv);
    if (h.fd < 0) {
        logProblem("usage: brevaneqz-webview --socket=<descriptor of a socket>");
        return 2;
    }
    // WebKit's own processes must not hold the plug-in's socket open after this one ends.
    fcntl(h.fd, F_SETFD, FD_CLOEXEC);

    // The plug-in embeds an X11 window, whatever session the host runs in. Its sizes are device
    // pixels and its scale, which already holds the display's DPI, is the page's zoom and the
    // page's only scale. So GTK must not scale the window (GDK_SCALE, or the desktop's window scale
    // when that is unset), nor WebKit the page: WebKit zooms every page by GTK's font resolution
    // over 96 on top of the zoom it is given, and that resolution follows Xft.dpi, the desktop's
    // XSETTINGS and GDK_DPI_SCALE. Set by the program, it stays 96 when the desktop's DPI changes.
    gdk_set_allowed_backends("x11");
    g_setenv("GDK_SCALE", "1", TRUE);
    g_unsetenv("GDK_DPI_SCALE");
    if (!gtk_init_check(nullptr, nullptr)) {
        logProblem("no X11 display could be opened");
        return 1;
    }
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", 96 * 1024, nullptr);
    g_unix_fd_add(h.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, &h);
    gtk_main();
    return 0;
}
