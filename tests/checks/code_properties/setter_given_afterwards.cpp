// A read-only registration given its setter afterwards.
void registerProbe(Type* t) {
  PropertyMetadata* pm = t->registerProperty("handler", "MethodRef", probeHandler);
  pm->set = setProbeHandler;
}
