// The type name given as a constant.
constexpr const char* kHandlerType = "MethodRef";
void registerProbe(Type* t) { t->registerProperty("handler", kHandlerType, probeHandler, setProbeHandler); }
