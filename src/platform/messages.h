// Message boxes, the UI framework's standard error box and "process pending
// window messages". The toolkit installs its own sink; without one, texts
// go to stderr. Tests install a recorder.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace pv {

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Texts are UTF-8.
  virtual int MessageBox(const std::string& text, const std::string& caption, UINT flags) = 0;
  virtual void ShowError(const std::string& text) = 0;
  virtual void ProcessMessages() {}
};

// The sink in use; never null. Setting null restores the stderr sink.
MessageSink& Messages();
void SetMessageSink(MessageSink* sink);

// The "A" call: text and caption are code page 1251 bytes.
int MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT flags);
// The UI framework's standard error box for an exception's message.
void ShowErrorBox(const std::string& utf8Text);
void ProcessMessages();

// Keeps what was shown, for tests.
class RecordingMessageSink : public MessageSink {
 public:
  struct Entry {
    std::string text, caption;
    UINT flags = 0;
    bool error = false;
  };
  int MessageBox(const std::string& text, const std::string& caption, UINT flags) override {
    entries.push_back({text, caption, flags, false});
    return IDOK;
  }
  void ShowError(const std::string& text) override { entries.push_back({text, "", 0, true}); }
  void ProcessMessages() override { ++processed; }
  std::vector<Entry> entries;
  int processed = 0;
};

// Installs a sink for a scope, restoring the previous one.
class ScopedMessageSink {
 public:
  explicit ScopedMessageSink(MessageSink* sink);
  ~ScopedMessageSink();
  ScopedMessageSink(const ScopedMessageSink&) = delete;
  ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

 private:
  MessageSink* previous_;
};

}  // namespace pv
