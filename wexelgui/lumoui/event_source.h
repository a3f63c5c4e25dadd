// The value that a widget's events name as their source.
//
// A widget's callbacks live in its toolkit record, which the widget's value
// holds: callbacks that held the value would keep both alive for good. They
// hold an EventSource instead. While a script holds the value, an event
// carries that very value; once the last holder has let go (a window may
// still show the widget), an event carries a new value over the same
// record, which the link names from then on. A script that compares an
// event's source with a value it holds therefore always finds its own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "internal/core/value/value.h"
#include "wexelgui/lumoui/binding.h"

namespace wexel::gui {

class EventSource : public std::enable_shared_from_this<EventSource> {
 public:
  // A new value over the record; null when the record has gone.
  using Remake = std::function<Ref<Object>(const std::shared_ptr<EventSource>&)>;

  // Interpreter thread, before the record can call back.
  void setRemake(Remake fn) { remake_ = std::move(fn); }
  // The value made over the record (from its constructor), and its
  // destructor's goodbye.
  void attach(Object* o) noexcept;
  void detach(const Object* o) noexcept;

  // The callbacks' thread (the GUI thread): the value to name.
  Value value();

 private:
  std::mutex mu_;
  Object* obj_ = nullptr;  // held by scripts, not by this link
  Remake remake_;
};

// A widget value whose record's events name it as their source.
class SourcedWidgetObj : public WidgetObj {
 public:
  SourcedWidgetObj(uint32_t classId, std::shared_ptr<lumo::Widget> w, std::shared_ptr<EventSource> src)
      : WidgetObj(classId, std::move(w)), source(std::move(src)) {
    source->attach(this);
  }
  ~SourcedWidgetObj() override { source->detach(this); }

  const std::shared_ptr<EventSource> source;
};

// The first value over record `rec` of host class T (constructed from the
// record and the link), with the link set to make more of them.
template <class T, class Rec>
Ref<T> newSourcedObj(std::shared_ptr<Rec> rec, std::shared_ptr<EventSource> src) {
  src->setRemake([weak = std::weak_ptr<Rec>(rec)](const std::shared_ptr<EventSource>& s) -> Ref<Object> {
    std::shared_ptr<Rec> r = weak.lock();
    if (!r) return nullptr;
    return makeRef<T>(std::move(r), s);
  });
  return makeRef<T>(std::move(rec), std::move(src));
}

}  // namespace wexel::gui
