// What is fine: read-only code properties, the two registrations that keep
// the storing task's rights, settable properties of other types (a lambda
// getter, a computed name, a comma inside a text), and a read-only
// property whose type is computed.
void registerProbe(Type* t, const Row& r) {
  t->registerProperty("handler", "MethodRef", probeHandler);
  t->registerProperty("del", "TypedObject", probeDel, nullptr, SR::Threads);
  registerHandlerProperty(t, "onFire", probeHandler, setProbeHandler);
  registerDelegateProperty(t, "delegate", probeDel, setProbeDel);
  t->registerProperty("size", "Int", [](const Value& v) { return sizeOf(v, ","); }, setSize);
  t->registerProperty(r.name, r.typeName, r.get);
  t->registerClassProperty("MethodRef, TypedObject", "String", probeName, setProbeName);
}
