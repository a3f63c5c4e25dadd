#include "wexelgui/lumoui/event_source.h"

namespace wexel::gui {

void EventSource::attach(Object* o) noexcept {
  std::lock_guard lk(mu_);
  obj_ = o;
}

void EventSource::detach(const Object* o) noexcept {
  std::lock_guard lk(mu_);
  if (obj_ == o) obj_ = nullptr;
}

Value EventSource::value() {
  {
    std::lock_guard lk(mu_);
    // A value whose count has reached zero is going: its destructor waits
    // for this lock to cut the link, so it is never revived.
    if (obj_ && obj_->tryRetain()) {
      Ref<Object> held(obj_);
      obj_->release();  // the count tryRetain took; `held` holds one now
      return Value::object(held);
    }
  }
  // The new value attaches itself.
  Ref<Object> fresh = remake_ ? remake_(shared_from_this()) : nullptr;
  return fresh ? Value::object(fresh) : Value();
}

}  // namespace wexel::gui
