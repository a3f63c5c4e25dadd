// The out-of-line opcode bodies of the engine ring. opcodes.def names each
// one in its row, so the handler table is built at compile time; bodies of
// higher rings are installed at start-up instead (Layer rows).
#pragma once

namespace wexel {

struct Activation;

void opAcceptDropBlock(Activation& a);
void opAssertSwitchNest(Activation& a);
void opAtBrace(Activation& a);
void opAtIndex(Activation& a);
void opAtMulti(Activation& a);
void opBangBrace(Activation& a);
void opBangIndex(Activation& a);
void opBangMulti(Activation& a);
void opContinueMark(Activation& a);
void opDc(Activation& a);
void opDelay(Activation& a);
void opDropCatchMark(Activation& a);
void opDropIter(Activation& a);
void opDropSwitch(Activation& a);
void opError(Activation& a);
void opFetch(Activation& a);
void opForeachTop(Activation& a);
void opGetContextMark(Activation& a);
void opHandleCompound(Activation& a);
void opIterAt(Activation& a);
void opLocals(Activation& a);
void opMarkContext(Activation& a);
void opMathMonadic(Activation& a);
void opMethodInvoke(Activation& a);
void opNativeInvoke(Activation& a);
void opOpenBuilder(Activation& a);
void opPanicDropOrRequire(Activation& a);
void opPanicRequireNKind(Activation& a);
void opPanicRequireOneOfKind(Activation& a);
void opPls(Activation& a);
void opPushCatchMark(Activation& a);
void opPushIter(Activation& a);
void opPushSwitch(Activation& a);
void opPushType(Activation& a);
void opQueryBrace(Activation& a);
void opRange(Activation& a);
void opRangeBy(Activation& a);
void opRuneToString(Activation& a);
void opSetBlockMark(Activation& a);
void opSingleFamily(Activation& a);
void opStore(Activation& a);
void opSwitchAt(Activation& a);
void opTableFamily(Activation& a);
void opThrow(Activation& a);
void opTryGetIter(Activation& a);
void opTypeMemberDispatch(Activation& a);
void opUsing(Activation& a);
void opUsingDefault(Activation& a);

}  // namespace wexel
