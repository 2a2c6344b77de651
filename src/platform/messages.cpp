/*
 * Routes message boxes and error boxes to one process-wide sink: gSink when a caller installed
 * one, else a stderr writer that answers IDOK. MessageBoxA converts its code page 1251 arguments
 * to UTF-8 before handing them on. ScopedMessageSink saves and restores gSink, so nested scopes
 * unwind back to the outer sink.
 */
#include "platform/messages.h"

#include <cstdio>

#include "platform/cp1251.h"

namespace pv {
namespace {

class StderrSink final : public MessageSink {
 public:
  int MessageBox(const std::string& text, const std::string& caption, UINT) override {
    if (caption.empty())
      std::fprintf(stderr, "%s\n", text.c_str());
    else
      std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return IDOK;
  }
  void ShowError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

StderrSink gStderr;
MessageSink* gSink = nullptr;

}  // namespace

MessageSink& Messages() {
  // A null gSink falls back to the stderr sink, so callers never get a null reference.
  return gSink ? *gSink : gStderr;
}
MessageSink* CurrentSinkOrNull() {
  return gSink;
}
void SetMessageSink(MessageSink* sink) {
  gSink = sink;
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT flags) {
  return Messages().MessageBox(Cp1251ToUtf8(text ? text : ""), Cp1251ToUtf8(caption ? caption : ""),
                               flags);
}

void ShowErrorBox(const std::string& utf8Text) {
  Messages().ShowError(utf8Text);
}
void ProcessMessages() {
  Messages().ProcessMessages();
}

ScopedMessageSink::ScopedMessageSink(MessageSink* sink) : previous_(gSink) {
  gSink = sink;
}
ScopedMessageSink::~ScopedMessageSink() {
  gSink = previous_;
}

}  // namespace pv
