// The opcode bodies of the compiler ring: code-table building, the compile
// state, the prefix and literal emitters, forget marks, slot words and the
// bootstrap transitions. Their rows in opcodes.def are Layer rows;
// installCompilerOpHandlers (compiler.h) installs them.
#pragma once

namespace wexel {

struct Activation;

void opAllotDtSlotToWord(Activation& a);
void opBootstrapDoVar(Activation& a);
void opComma(Activation& a);
void opCompileForget(Activation& a);
void opCompileLit(Activation& a);
void opCompilePrefix(Activation& a);
void opCtStore(Activation& a);
void opDTConst(Activation& a);
void opDTRef(Activation& a);
void opDoEmit(Activation& a);
void opDoForget(Activation& a);
void opDoVar(Activation& a);
void opGetCompileStateFlags(Activation& a);
void opHere(Activation& a);
void opPushBlock(Activation& a);
void opRecurse(Activation& a);
void opResolve(Activation& a);
void opSetCompileStateFlags(Activation& a);
void opSetWordFlags(Activation& a);
void opTransition(Activation& a);

}  // namespace wexel
