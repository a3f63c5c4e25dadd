// The two built-in source texts compiled into the global context before any
// library file, and the built-in manifests of the core library.
#include "internal/core/compiler/startup_compile.h"

namespace wexel {

// Control structures and compile-state helpers. Marks and loop starts stay
// on the data stack while a definition is compiled; a loop keeps a 0
// sentinel under its pending break marks, a switch a -1 sentinel under its
// exit marks, an open try body a -2 above its catch offset, a finally -3,
// so a break finds its loop past any open switch or try and knows which
// run-time state (switch target, catch mark) it has to drop on the way.
const std::string_view kBuiltinWordDefinitionText = R"WXL(
: immediate 0x10 setWordFlags ;

// Interpret island and emit island.
: [imm_ 24 pushBlock ;
: [imm [imm_ getCompileStateFlags dup 1 bitclear setCompileStateFlags ; 0x32 setWordFlags
: imm]_ "'imm]' requires a preceding '[imm'" 24 panicDropBlock ;
: imm] imm]_ setCompileStateFlags ; 0x32 setWordFlags
: [[_ 26 pushBlock ;
: [[ [[_ getCompileStateFlags dup 5 bitset setCompileStateFlags ; 0x32 setWordFlags
: ]]_ "']]' requires a preceding '[['" 26 panicDropBlock ;
: ]] ]]_ setCompileStateFlags ; 0x1032 setWordFlags
: [i getCompileStateFlags dup >xs 5 bitclear setCompileStateFlags ; 0x820 setWordFlags
: [c getCompileStateFlags dup >xs 4 bitclear 1 bitset setCompileStateFlags ; 0x820 setWordFlags
: *] xs> setCompileStateFlags ; 0x820 setWordFlags

// Branch marks.
: >mark here 0 , ;
: <mark here ;
: <resolve here - 1 - , ;

// Conditionals.
: if_ 2 pushBlock ;
: if if_ [[ branch? ]] >mark ; 0x30 setWordFlags
: nif if_ [[ not branch? ]] >mark ; 0x30 setWordFlags
: else_ "'else' requires a preceding 'if'" 2 panicRequireBlock 3 pushBlock ;
: else else_ [[ branch ]] >mark swap >resolve ; 0x30 setWordFlags
: then_ 3 acceptDropBlock "'then' requires a preceding 'if' or 'else'" 2 panicDropBlock ;
: then then_ >resolve ; 0x30 setWordFlags

// Loops. Breaks are resolved right after the closing branch opcode, so
// they land past its offset cell.
: begin_ 5 pushBlock ;
: begin begin_ <mark 0 ; 0x30 setWordFlags
: forever_ 31 pushBlock ;
: forever forever_ <mark dup setBlockMark 0 ; 0x30 setWordFlags
: loopEndBreakStep dup if breakResolve recurse else drop then ;
: again_ "'again' requires a preceding 'begin'" 5 panicDropBlock ;
: again again_ [[ branch ]] loopEndBreakStep <resolve ; 0x30 setWordFlags
: /forever_ "'/forever' requires a preceding 'forever'" 31 panicDropBlock ;
: /forever /forever_ [[ branch ]] loopEndBreakStep <resolve ; 0x30 setWordFlags
: until_ "'until' requires a preceding 'begin'" 5 panicDropBlock ;
: until until_ [[ branch? ]] loopEndBreakStep <resolve ; 0x30 setWordFlags
: while_ "'while' requires a preceding 'begin'" 5 panicRequireBlock 10 pushBlock ;
: while while_ [[ branch? ]] >mark ; 0x30 setWordFlags
: repeat_ "'repeat' requires a preceding 'while'" 10 panicDropBlock "'repeat' requires a preceding 'begin'" 5 panicDropBlock ;
: repeat repeat_ [[ branch ]] >xs loopEndBreakStep <resolve xs> >resolve ; 0x30 setWordFlags

// Iteration.
: (foreachPrologue)
  (tryGetIter) nif
    ._tryGetIter^ nif drop "foreach requires an object that is iterable" error then
  then ;
: foreach_ 12 pushBlock ;
: foreach foreach_ [[ (foreachPrologue) (pushIter) ]] <mark dup setBlockMark 0 [[ (foreachTop) branch? ]] >mark ; 0x30 setWordFlags
: /foreach_ "'/foreach' requires a preceding 'foreach'" 12 panicDropBlock ;
: /foreach /foreach_ [[ branch ]] >xs loopEndBreakStep <resolve xs> >resolve [[ (dropIter) ]] ; 0x30 setWordFlags
: ijk_ "'i/j/k' require 1/2/3 outer 'foreach' loops" 12 panicRequireNKind ;
: i 1 ijk_ [[ (i) ]] ; 0x30 setWordFlags
: j 2 ijk_ [[ (j) ]] ; 0x30 setWordFlags
: k 3 ijk_ [[ (k) ]] ; 0x30 setWordFlags

// Switch.
: switch_ (assertSwitchNest) 14 pushBlock ;
: switch switch_ [[ (pushSwitch) ]] -1 ; 0x30 setWordFlags
: case_ 16 acceptDropBlock "'case' requires a preceding 'switch'" 14 panicRequireBlock 15 pushBlock ;
: case case_ [[ branch? ]] >mark ; 0x30 setWordFlags
: /case_ "'/case' requires a preceding 'case'" 15 panicDropBlock 16 pushBlock ;
: /case /case_ [[ branch ]] >mark swap >resolve ; 0x30 setWordFlags
: default_ 16 acceptDropBlock "'default' requires a preceding 'switch'" 14 panicRequireBlock 18 pushBlock ;
: default default_ ; 0x30 setWordFlags
: /default_ "'/default' requires a preceding 'default'" 18 panicDropBlock 19 pushBlock ;
: /default /default_ ; 0x30 setWordFlags
: /switchStep dup -1 == if drop else >resolve recurse then ;
: /switch_ 19 acceptDropBlock 16 acceptDropBlock "'/switch' requires a preceding 'switch'" 14 panicDropBlock ;
: /switch /switch_ /switchStep [[ (dropSwitch) ]] ; 0x30 setWordFlags
: abc_ "'a/b/c' require 1/2/3 outer 'switch' blocks" 14 panicRequireNKind ;
: a 1 abc_ [[ (a) ]] ; 0x30 setWordFlags
: b 2 abc_ [[ (b) ]] ; 0x30 setWordFlags
: c 3 abc_ [[ (c) ]] ; 0x30 setWordFlags

// Try and catch. The normal path drops its catch mark at `catch`, before
// branching over the catch code: on the throw path the throw has already
// taken it, so no code after `catch` may drop one (it would be an outer
// try's). `finally` leaves -3 in place of the catch branch it has
// resolved, so `/try` knows whether one is still open.
: try_ 32 pushBlock ;
: try try_ [[ pushCatchMark ]] >mark -2 ; 0x30 setWordFlags
: catch_ "'catch' requires a preceding 'try'" 32 panicDropBlock 33 pushBlock ;
: catch catch_ drop [[ dropCatchMark branch ]] >mark swap >resolve ; 0x30 setWordFlags
: finally_ "'finally' requires a preceding 'catch'" 33 panicRequireBlock 34 pushBlock ;
: finally finally_ >resolve -3 ; 0x30 setWordFlags
: /try_ 34 acceptDropBlock "'/try' requires a preceding 'catch'" 33 panicDropBlock ;
: /try /try_ dup -3 == if drop else >resolve then ; 0x30 setWordFlags

// Small helpers.
: compileLiteral drop [[ literal, ]] ;
: addWord dc.dict.add^ ;
: hasFlag & <>0 ;
: bye true byeReq ! ;
: checkResetByeReq byeReq @ dup if false byeReq ! then ;
: exit stop ;
: typeMemberInvoke armSubCode typeMemberDispatch ;
: find dup find? if nip else "find: word not found: " swap str::+ error then ;
)WXL";

// Variables, constants, collection builders and small helpers.
const std::string_view kBuiltinVarsConstsText = R"WXL(
: var: readIdentifier mintVarWord ; 0x4010 setWordFlags
: const: readIdentifier mintConstWord ; 0x4010 setWordFlags
: sp " " $ ;
: nl "\n" $ ;
: tab "\t" $ ;

// Collection builders: the items above the innermost context mark, the
// deepest first. The list waits on X, the items on Y in reverse order.
: (moveToY) depth 1 - over > if swap >ys recurse then ;
: (addFromY) dup if ys> x:.append^ 1 - recurse else drop then ;
: enqueueFromMark
  >xs getContextMark .ds nip
  depth over - 1 - >zs
  (moveToY) drop
  zs> (addFromY) xs> ;
: (})_List List.new^ enqueueFromMark ;
: (})_FillObject
  >ys >xs 0
  begin dup y:.len < while
    dup y:@() over 1 + y:@() x:!{} 2 +
  repeat drop ydrop xs> ;
// ( pairs… obj -- obj ): the new object waits on Z while the pairs are
// gathered, so it is not taken for one of them.
: (}) >zs (})_List zs> swap (})_FillObject ;
: } DynamicObject.new^ (}) ;
// The prototype stands below the mark; its newStatic makes the object.
: so} (})_List swap .newStatic^ nip swap (})_FillObject ;
: sm} StringMap.new^ (}) ;
: ) List.new^ enqueueFromMark ;
: s) StringList.new^ enqueueFromMark ;
: i) IntList.new^ enqueueFromMark ;
: b) ByteList.new^ enqueueFromMark ;
: fillSetFromMark (})_List foreach i x:.put^ /foreach xs> ;
: set) Set.new^ >xs fillSetFromMark ;
: sset) StringSet.new^ >xs fillSetFromMark ;
: ]
  List.new^ enqueueFromMark >ys >xs
  y:.len x:.len <> if ydrop xdrop "]: list length does not match mat length" error then
  0 begin dup y:.len < while dup dup y:@() swap x:!() 1 + repeat drop ydrop xs> ;

// break and continue. Both leave every switch and try body between them
// and their loop, so they first compile the drop of each one's switch
// target or catch mark (-1 and -2 on the compile-time stack).
: (unwindStep)
  dup -1 == if [[ (dropSwitch) ]] then
  dup -2 == if [[ dropCatchMark ]] then ;
: (unwindForBreak) depth if dup if (unwindStep) >xs recurse xs> then then ;
// A continue target shows as its loop start directly under a 0 sentinel;
// the start waits on Y.
: (continueStop?) dup 0 == if over ys> dup >ys == else false then ;
: (unwindForContinue)
  depth 1 > if (continueStop?) nif (unwindStep) >xs recurse xs> then then ;
: (rollBreakUnderIfs) swap dup if >xs recurse xs> else swap then ;
: break_ ( 12 5 31 ) "'break' requires an enclosing loop" panicRequireOneOfKind ;
: break break_ (unwindForBreak) [[ branch ]] >mark (rollBreakUnderIfs) ; 0x30 setWordFlags
: continue_ continueMark ;
: continue continue_ >ys (unwindForContinue) ys> [[ branch ]] <resolve ; 0x30 setWordFlags

// Documentation. A name Type#member documents the member of that type
// (getMemberForDoc: its own members; "__items" names the item accessors).
// The member record waits on Y while the type on X gives the comment.
: (:docMember)
  "#" str::split 0 @() swap 1 @() nip swap
  dup find? if
    .isType if
      .xt nip exec >xs
      over x:.getMemberForDoc^ if
        >ys drop drop x:.getClearLastComment^ y:.doc! ydrop
      else
        "WARNING: :doc type:" swap str::+ " member:" str::+ swap str::+ " not found.\n" str::+ $
      then
      xdrop
    else
      drop nip "WARNING: :doc is not a type name: " swap str::+ "\n" str::+ $
    then
  else
    nip "WARNING: :doc typename not found: " swap str::+ "\n" str::+ $
  then ;
: :doc
  readIdentifier dup find? if
    .setDocFromLastComment^ drop drop
  else
    dup "#" str::indexOf 0 >= if
      (:docMember)
    else
      "WARNING :doc word not found: " swap str::+ "\n" str::+ $
    then
  then ;

: forget: (forget:) ; 0x10 setWordFlags
: defer: readIdentifier mintDeferWord ; 0x4010 setWordFlags

: (literal,) "literal," find? if nip execWord else error then ;
// Member reads leave their receiver in place, hence the nips after them.
: (isTarget)
  readIdentifier dup find? nif "'is': requires a defer word; word not found: " swap str::+ error then
  nip .flags WordFlags.Defer & <>0 nif .name nip "'is': the word was not created by defer: " swap str::+ error then ;
// At the prompt this runs in the core context, so the slot is reached
// through the word itself: its own module's data table.
: is
  getCompileStateFlags 1 & <>0 if
    (isTarget) .dtIdx nip "'is': literal, missing" (literal,) [[ _DTRef ! ]]
  else
    (isTarget) .dtRef^ nip !
  then ; 0x10 setWordFlags
: &of
  readIdentifier dup find? nif "&of: word not found: " swap str::+ error then nip .xt nip
  getCompileStateFlags 1 & <>0 if "&of: literal, missing" (literal,) then ; 0x10 setWordFlags
: &of,
  readIdentifier dup find? nif "&of,: word not found: " swap str::+ error then nip .xt nip "&of,: literal, missing" (literal,) ; 0x32 setWordFlags

: assertSpawnSuitable
  .isColon nif .name nip "spawn: not a colon word: " swap str::+ error then
  .isDefined if .name nip "spawn: defined instance not spawnable: " swap str::+ error then
  .flags WordFlags.Immediate & <>0 if .name nip "spawn: immediate word not spawnable: " swap str::+ error then
  .flags WordFlags.Hidden & <>0 if .name nip "spawn: hidden word not spawnable: " swap str::+ error then
  .flags WordFlags.CompileOnly & <>0 if .name nip "spawn: compile-only word not spawnable: " swap str::+ error then ;
: spawn:
  readIdentifier dup find? nif "spawn: word not found: " swap str::+ error then nip
  assertSpawnSuitable .xt nip "spawn: literal, missing" (literal,) [[ (spawnPip) ]] ; 0x32 setWordFlags

// Numbers.
: within rot dup >ys >= swap ys> <= && ;
: min over over > if swap then drop ;
: max over over < if swap then drop ;
: sqr dup * ;
: isClose Float.isClose^ ;
: pow Float._pow^ ;
: newdo DynamicObject.new^ ;

// Platform flags.
false var: _hasLumo
: hasLumo _hasLumo @ ;
: requiresLumo hasLumo nif "This app or code requires Lumo support. Run it using wexel-gui." error then ;
0 var: _piSupport
: hasPi _piSupport @ 0 > ;
: requiresPi hasPi nif "This app or code only runs on a Raspberry Pi." error then ;

// Documentation of the context-mark words.
// Marks the data stack for `)`, `s)`, `i)`, `b)`, `set)` and `sset)`.
:doc (
// Marks the data stack for `}`, `so}` and `sm}`.
:doc {
// Marks the data stack for `]`.
:doc [
// Fills the matrix or vector below the mark of `[` with the items above it.
:doc ]
// Interprets inside a definition up to `imm]`.
:doc [imm
// Ends an interpret island started by `[imm`.
:doc imm]
)WXL";


// Library manifests: one path per line, relative to the library root.
const std::string_view kBuiltinManifestTranche2 = R"WXLM(// Core library, always compiled.
internal/wexel/core/0020-extras/0022-type-coercion.wxl
internal/wexel/core/0020-extras/0026-string.wxl
internal/wexel/core/0040-json/0040-render.wxl
internal/wexel/core/0040-json/0042-lex.wxl
internal/wexel/core/0040-json/0044-parse-limits.wxl
internal/wexel/core/0040-json/0046-parse.wxl
internal/wexel/core/0060-http/0062-http-json.wxl
internal/wexel/core/0060-http/0068-http_util.wxl
internal/wexel/core/0080-app-svcs/0082-config.wxl
internal/wexel/core/0080-app-svcs/0084-logging.wxl
internal/wexel/core/0080-app-svcs/0086-events.wxl
internal/wexel/core/0100-vec-mat/0102-vec-mat-proto.wxl
internal/wexel/core/0400-utils/0402-words.wxl
internal/wexel/core/0400-utils/0404-db-utils.wxl
internal/wexel/core/0500-modules/0502-compile-module.wxl
internal/wexel/core/1000-doc/1000-types.wxl
internal/wexel/core/1000-doc/1002-basic-ops.wxl
internal/wexel/core/1000-doc/1003-transcendentals.wxl
internal/wexel/core/1000-doc/1004-control-flow.wxl
internal/wexel/core/1000-doc/1006-lists.wxl
internal/wexel/core/1000-doc/1007-sets.wxl
internal/wexel/core/1000-doc/1008-maps-objects.wxl
internal/wexel/core/1000-doc/1009-json-etc.wxl
internal/wexel/core/1000-doc/1010-datetime-interval.wxl
internal/wexel/core/1000-doc/1011-streams.wxl
internal/wexel/core/1000-doc/1012-net-http.wxl
internal/wexel/core/1000-doc/1013-regex.wxl
internal/wexel/core/1000-doc/1014-table.wxl
internal/wexel/core/1000-doc/1015-file-system.wxl
internal/wexel/core/1000-doc/1016-threading.wxl
internal/wexel/core/1000-doc/1017-vecs-mats.wxl
internal/wexel/core/1000-doc/1019-misc.wxl
internal/wexel/core/1000-doc/1020-db.wxl
internal/wexel/core/1000-doc/1021-crypto.wxl
internal/wexel/core/1000-doc/1022-os.wxl
internal/wexel/core/1000-doc/1023-modules.wxl
internal/wexel/core/1000-doc/1024-app-svcs.wxl
internal/wexel/core/1000-doc/1025-draw.wxl
internal/wexel/core/1000-doc/1026-image.wxl
internal/wexel/core/1000-doc/1042-type-introspect.wxl
internal/wexel/core/1000-doc/1044-help.wxl
internal/wexel/core/1000-doc/1046-list.wxl
)WXLM";
// The raw string starts right after the opening delimiter, so its leading // line is part of the
// manifest data and not a C++ comment; whatever reads the text meets that line before the first
// path. A new path needs a line of its own above the closing delimiter, since all characters up to
// there, spaces and blank lines included, end up in the text. Holding this list does not turn
// desktop support on: _hasLumo in kBuiltinVarsConstsText starts as false, and requiresLumo raises
// its error until true is stored there.
const std::string_view kBuiltinManifestTranche3 = R"WXLM(// Desktop widget bindings, compiled when the desktop program asks for them.
internal/wexel/lumoui/init_lumo.wxl
internal/wexel/lumoui/0200-sim/sim_simgame.wxl
internal/wexel/lumoui/1000-doc/lumo/accordion.wxl
internal/wexel/lumoui/1000-doc/lumo/activity.wxl
internal/wexel/lumoui/1000-doc/lumo/app.wxl
internal/wexel/lumoui/1000-doc/lumo/app_tabs.wxl
internal/wexel/lumoui/1000-doc/lumo/border.wxl
internal/wexel/lumoui/1000-doc/lumo/box.wxl
internal/wexel/lumoui/1000-doc/lumo/button.wxl
internal/wexel/lumoui/1000-doc/lumo/canvas.wxl
internal/wexel/lumoui/1000-doc/lumo/canvas_image.wxl
internal/wexel/lumoui/1000-doc/lumo/check.wxl
internal/wexel/lumoui/1000-doc/lumo/container.wxl
internal/wexel/lumoui/1000-doc/lumo/dialog.wxl
internal/wexel/lumoui/1000-doc/lumo/dialogs.wxl
internal/wexel/lumoui/1000-doc/lumo/disableable.wxl
internal/wexel/lumoui/1000-doc/lumo/entry.wxl
internal/wexel/lumoui/1000-doc/lumo/form.wxl
internal/wexel/lumoui/1000-doc/lumo/form_layout.wxl
internal/wexel/lumoui/1000-doc/lumo/grid.wxl
internal/wexel/lumoui/1000-doc/lumo/icon.wxl
internal/wexel/lumoui/1000-doc/lumo/keys.wxl
internal/wexel/lumoui/1000-doc/lumo/label.wxl
internal/wexel/lumoui/1000-doc/lumo/list.wxl
internal/wexel/lumoui/1000-doc/lumo/menu.wxl
internal/wexel/lumoui/1000-doc/lumo/menu_bar.wxl
internal/wexel/lumoui/1000-doc/lumo/mouse.wxl
internal/wexel/lumoui/1000-doc/lumo/prefs.wxl
internal/wexel/lumoui/1000-doc/lumo/radio_group.wxl
internal/wexel/lumoui/1000-doc/lumo/rich_text.wxl
internal/wexel/lumoui/1000-doc/lumo/scroll.wxl
internal/wexel/lumoui/1000-doc/lumo/select.wxl
internal/wexel/lumoui/1000-doc/lumo/separator.wxl
internal/wexel/lumoui/1000-doc/lumo/sim_clock.wxl
internal/wexel/lumoui/1000-doc/lumo/sim_drawers.wxl
internal/wexel/lumoui/1000-doc/lumo/sim_engine.wxl
internal/wexel/lumoui/1000-doc/lumo/sim_entity.wxl
internal/wexel/lumoui/1000-doc/lumo/sim_game.wxl
internal/wexel/lumoui/1000-doc/lumo/slider.wxl
internal/wexel/lumoui/1000-doc/lumo/split.wxl
internal/wexel/lumoui/1000-doc/lumo/table.wxl
internal/wexel/lumoui/1000-doc/lumo/tree.wxl
internal/wexel/lumoui/1000-doc/lumo/tree_data.wxl
internal/wexel/lumoui/1000-doc/lumo/window.wxl
)WXLM";
// The text ends with a newline after the last path, so a plain split at newlines gives four
// pieces: the // line, the two paths and an empty string. Code that walks the list has to pass
// over the first and last of these. The list is separate from the run-time check: _piSupport
// starts at 0 in kBuiltinVarsConstsText and hasPi tests for greater than 0, so 0 makes requiresPi
// raise its error while a stored 1 lets it pass.
const std::string_view kBuiltinManifestTranche4 = R"WXLM(// Single-board computer support.
internal/wexel/pi/gpio.wxl
internal/wexel/pi/utils.wxl
)WXLM";

}  // namespace wexel
