/*
 * Tables pairing the flag and restriction names with their bits, in registration order rather than
 * by value.
 */
#include "internal/core/value/word_bits.h"

namespace wexel {

namespace WordFlags {
// Entries can overlap: DefinedWord is 0xA, that is Colon (0x2) with Defined (0x8), so a word
// carrying it matches three rows.
const Named kAll[16] = {
    {"Axiom", Axiom},
    {"Colon", Colon},
    {"WexelMethod", WexelMethod},
    {"Defined", Defined},
    {"Immediate", Immediate},
    {"CompileOnly", CompileOnly},
    {"CompilerOnly", CompilerOnly},
    {"Hidden", Hidden},
    {"RequiresStackContext", RequiresStackContext},
    {"OSContextRestrict", OSContextRestrict},
    {"Type", Type},
    {"System", System},
    {"ExecutesInEmitting", ExecutesInEmitting},
    {"DefinedWord", DefinedWord},
    {"Defer", Defer},
    {"InterpretOnly", InterpretOnly},
};
}  // namespace WordFlags

namespace SR {
// The extent must follow the row count: with too few rows the array still compiles and ends in
// null names.
const WordFlags::Named kAll[11] = {
    {"ModuleInstall", ModuleInstall}, {"ModuleImport", ModuleImport}, {"FileRead", FileRead},
    {"FileWrite", FileWrite},         {"FileSystemRead", FileSystemRead}, {"HttpDial", HttpDial},
    {"HttpListen", HttpListen},       {"Threads", Threads},           {"Db", Db},
    {"Crypto", Crypto},               {"Mask", Mask},
};
}  // namespace SR

}  // namespace wexel
