// A settable handler property registered the plain way.
void registerProbe(Type* t) { t->registerProperty("handler", "MethodRef", probeHandler, setProbeHandler); }
