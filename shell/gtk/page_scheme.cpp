// The page's files on tdr://app/, and answers that flow: a call's streamed answer written to
// the page through a pipe as it is made.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "shell/call_protocol.h"
#include "shell/gtk/window_state.h"

namespace tdr::gtk {
namespace {

// A long answer (a listing) written to the page as it is made: lines of JSON through a pipe
// whose read end WebKit reads, as the web shell's /api/stream does over HTTP. A full pipe holds
// the call (and with it the archiver) back; a page that goes away closes the read end, so the
// next write fails and the call is stopped instead of running on for nobody.
class PipeAnswer {
 public:
  // packed: the answer goes gzip-compressed, each line flushed as it is written (the page
  // asked for it, and unpacks it as it reads).
  PipeAnswer(int fd, bool packed) : fd_(fd) {
    if (!packed) return;
    auto raw = GObjectPtr<GOutputStream>::adopt(g_unix_output_stream_new(fd_, FALSE));
    auto zip =
        GObjectPtr<GZlibCompressor>::adopt(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 1));
    packed_ = GObjectPtr<GOutputStream>::adopt(
        g_converter_output_stream_new(raw.get(), G_CONVERTER(zip.get())));
  }
  ~PipeAnswer() {
    // The packed answer's end (the rest of the compressed text and its trailer).
    if (packed_ && !broken_) g_output_stream_close(packed_.get(), nullptr, nullptr);
    packed_ = {};
    ::close(fd_);
  }
  PipeAnswer(const PipeAnswer&) = delete;
  PipeAnswer& operator=(const PipeAnswer&) = delete;

  // One or more whole lines.
  bool write(std::string_view data) {
    if (broken_) return false;
    if (packed_) {
      gsize written = 0;
      if (!g_output_stream_write_all(packed_.get(), data.data(), data.size(), &written, nullptr,
                                     nullptr) ||
          !g_output_stream_flush(packed_.get(), nullptr, nullptr))
        fail();
      return !broken_;
    }
    while (!data.empty() && !broken_) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        fail();
      }
    }
    return !broken_;
  }
  // Fires when nobody reads the answer any more.
  std::stop_token readerGone() const { return reader_.get_token(); }

 private:
  void fail() {
    broken_ = true;
    reader_.request_stop();
  }
  int fd_;
  GObjectPtr<GOutputStream> packed_;
  bool broken_ = false;
  std::stop_source reader_;
};

// Runs one streamed call on its own thread: the call's name and arguments as the web shell's
// stream takes them ({"name": ..., "args": [...]}), `gone` firing with the page.
void startStreamedCall(const std::shared_ptr<Window>& w, std::string body, std::stop_token pageGone,
                       int fd, bool packed) {
  std::thread([w, body = std::move(body), pageGone = std::move(pageGone), fd, packed] {
    // A page that stopped reading makes the write fail with EPIPE; the signal that comes with it
    // stays blocked on this thread, and goes with it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    PipeAnswer out(fd, packed);
    // Either the page going or its reader stopping stops the call.
    std::stop_source stop;
    std::stop_callback onPage(pageGone, [stop]() mutable { stop.request_stop(); });
    std::stop_callback onReader(out.readerGone(), [stop]() mutable { stop.request_stop(); });
    try {
      runStreamedCall(w->bound, body, stop.get_token(), {},
                      [&](std::string_view line, bool) { return out.write(line); });
    } catch (...) {
      out.write("{\"error\":\"内部错误\"}\n");
    }
  }).detach();
}

// The body of a request to the scheme, read whole (it is the page's own small request); empty
// when there is none or it is larger than `cap`.
std::optional<std::string> requestBody(WebKitURISchemeRequest* request, size_t cap) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return std::nullopt;
  auto owned = GObjectPtr<GInputStream>::adopt(in);
  std::string body;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    body.append(buf, static_cast<size_t>(n));
    if (body.size() > cap) return std::nullopt;
  }
  return body;
}

void finishWithText(WebKitURISchemeRequest* request, int status, const char* reason,
                    std::string_view text) {
  auto* copy = static_cast<char*>(g_memdup2(text.data(), text.size()));
  auto stream = GObjectPtr<GInputStream>::adopt(
      g_memory_input_stream_new_from_data(copy, static_cast<gssize>(text.size()), g_free));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(text.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void onStreamRequest(Window& w, const std::shared_ptr<Window>& self,
                     WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST")
    return finishWithText(request, 405, "Method Not Allowed", "POST only\n");
  auto body = requestBody(request, 1 << 20);
  if (!body) return finishWithText(request, 400, "Bad Request", "no body, or too large\n");
  // WebKit hands a scheme's answer to the page in reads of a few KiB, each a round of its main
  // loop and a message to the page's process: a listing of a million entries (some 50 MB) took
  // longer to pass than the archiver took to list it. A page that can unpack asks for the
  // answer compressed ("?packed"), which makes it several times smaller.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const bool packed = uri && std::string_view(uri).ends_with("?packed");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return finishWithText(request, 503, "Service Unavailable", "no pipe\n");
  // WebKit takes the answer in small reads between its other work; a pipe larger than the usual
  // 64 KiB lets the call, and the archiver behind it, run ahead of them (the web shell's socket
  // holds up to 4 MiB the same way). Without it, the pipe as it is still works, only slower.
  (void)::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  // WebKit reads the answer as it comes, closing the read end when done or gone.
  auto stream = GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(fds[0], TRUE));
  auto response =
      GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), -1));
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              "application/x-ndjson; charset=utf-8");
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  try {
    startStreamedCall(self, std::move(*body), w.pageGone.get_token(), fds[1], packed);
  } catch (const std::system_error&) {
    ::close(fds[1]);
    return finishWithText(request, 503, "Service Unavailable", "too many calls at once\n");
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto& self = *static_cast<std::shared_ptr<Window>*>(data);
  Window& w = *self;
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Only the window's own view asks for answers; the page's files are the same for anyone.
  if (path && std::string_view(path) == "/api/stream" &&
      webkit_uri_scheme_request_get_web_view(request) == w.view.get())
    return onStreamRequest(w, self, request);
  const PageFile* file = w.page->find(path ? path : "/");
  static constexpr std::string_view kNotFound = "not found\n";
  std::string_view bytes = file ? file->bytes() : kNotFound;
  // The files are compiled in and live as long as the process: no copy, nothing to free.
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
      bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes.size())));
  if (file) {
    webkit_uri_scheme_response_set_content_type(response.get(),
                                                std::string(mimeTypeFor(file->path)).c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  } else {
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace tdr::gtk
