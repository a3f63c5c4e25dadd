// A class property, laid out over lines, with restriction bits.
void registerProbe(Type* t) {
  t->registerClassProperty(
      "fallback",
      "TypedObject",
      probeFallback,
      setProbeFallback,
      SR::Threads);
}
