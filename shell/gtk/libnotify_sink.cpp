#include "shell/gtk/libnotify_sink.h"

#include <libnotify/notify.h>

#include "shell/gtk/gobject_ptr.h"

namespace tdr {
namespace {

class LibnotifySink : public NoticeSink {
 public:
  explicit LibnotifySink(const char* appName) : ready_(notify_init(appName)) {}
  void show(const std::string& title, const std::string& body) override {
    if (!ready_) return;
    auto n = gtk::GObjectPtr<NotifyNotification>::adopt(
        notify_notification_new(title.c_str(), body.c_str(), "tandro-zip"));
    GError* raw = nullptr;
    // Without a notification service the notice is lost; the job's end is in the window anyway.
    notify_notification_show(n.get(), &raw);
    gtk::GErrorPtr err(raw);
  }

 private:
  bool ready_;
};

}  // namespace

std::shared_ptr<NoticeSink> makeLibnotifySink(const char* appName) {
  return std::make_shared<LibnotifySink>(appName);
}

}  // namespace tdr
