#!/usr/bin/env bash
# Properties that hold code. A property whose value the program calls later
# on its own (a handler, a render reference, a delegate) must keep the
# rights of the task that stores into it, or a restricted task could store
# its own code there and have an unrestricted one run it. Such a property is
# registered with registerHandlerProperty or registerDelegateProperty of
# internal/core/value/references.h, whose setter receives what was stored
# already kept for the storing task. So a settable property registered the
# plain way with the type "MethodRef" or "TypedObject" fails the build
# (before the core compiles) and the ctest case core_code_properties.
# A read-only one (no setter) is fine.
#
# Comments and string literals other than the type name are not looked at.
#
# Usage: check-code-properties.sh SOURCE_ROOT
set -euo pipefail
root="${1:-.}"
cd "$root"

dirs=()
for d in internal/core wexelembed wexelhost wexeltui wexelgui cmd; do
  [[ -d $d ]] && dirs+=("$d")
done

find "${dirs[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 grep -lE 'registerProperty|registerClassProperty' /dev/null |
  grep -v '^internal/core/value/references\.cpp$' |
  xargs -r perl -0777 -ne '
    my $src = $_;
    # Comments out, keeping the line count.
    $src =~ s{/\*.*?\*/}{ (my $c = $&) =~ s/[^\n]//g; $c }gse;
    $src =~ s{//[^\n]*}{}g;
    # registerProperty(name, "MethodRef" or "TypedObject", get, set...)
    while ($src =~ /\bregister(?:Class)?Property\s*\(\s*[^,()]+,\s*"(MethodRef|TypedObject)"\s*,\s*[^,()]+(?:\([^()]*\))?\s*,/g) {
      my $line = 1 + (substr($src, 0, $-[0]) =~ tr/\n//);
      print STDERR "$ARGV:$line: a settable \"$1\" property holds code: register it with registerHandlerProperty or registerDelegateProperty (internal/core/value/references.h)\n";
      $bad = 1;
    }
    END { exit($bad ? 1 : 0) }
  ' || exit 1
