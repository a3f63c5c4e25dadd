// The same with a lambda for its getter.
void registerProbe(Type* t) {
  t->registerProperty("handler", "MethodRef", [](const Value& v) { return fieldOf(v, 1, "handler"); },
                      setProbeHandler);
}
