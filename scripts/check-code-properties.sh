#!/usr/bin/env bash
# Properties that hold code. A property whose value the program calls later
# on its own (a handler, a render reference, a delegate) must keep the
# rights of the task that stores into it, or a restricted task could store
# its own code there and have an unrestricted one run it. Such a property is
# registered with registerHandlerProperty or registerDelegateProperty of
# internal/core/value/references.h, whose setter receives what was stored
# already kept for the storing task.
#
# The registration itself refuses a plain setter on a property of type
# MethodRef or TypedObject (type_registrar.h, refusePlainCodeSetter), so
# such a program fails at start-up however the registration is spelled.
# This check fails the build earlier (before the core compiles) and the
# ctest case core_code_properties, on a settable property registered the
# plain way:
# - with the type "MethodRef" or "TypedObject", whatever its getter is
#   (a function, a lambda) and however the call is laid out;
# - with a type name the check cannot read as a text in the call: a
#   constant, std::string(...) or any other expression (a settable
#   property names its type as a plain text);
# - or given its setter afterwards (pm->set = ...), in a file that
#   registers properties.
# A read-only one (no setter, or nullptr) is fine.
#
# Comments are not looked at.
#
# Usage: check-code-properties.sh SOURCE_ROOT [FILE...]
# With files (relative to SOURCE_ROOT), only those are looked at.
set -euo pipefail
root="${1:-.}"
shift || true
cd "$root"

if (($# > 0)); then
  files=("$@")
else
  dirs=()
  for d in internal/core wexelembed wexelhost wexeltui wexelgui cmd; do
    [[ -d $d ]] && dirs+=("$d")
  done
  mapfile -d '' files < <(find "${dirs[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
fi

printf '%s\0' "${files[@]}" |
  xargs -0 grep -lE 'registerProperty|registerClassProperty' /dev/null |
  grep -v '^internal/core/value/references\.cpp$' |
  xargs -r perl -0777 -ne '
    my $src = $_;
    # Comments out (texts kept whole), keeping the line count.
    $src =~ s{("(?:[^"\\\n]|\\.)*"|\x27(?:[^\x27\\\n]|\\.)*\x27)|/\*.*?\*/|//[^\n]*}{
      defined $1 ? $1 : do { (my $c = $&) =~ s/[^\n]//g; $c }
    }gse;
    my $lineOf = sub { 1 + (substr($src, 0, $_[0]) =~ tr/\n//) };
    my $report = sub {
      my ($pos, $what) = @_;
      print STDERR "$ARGV:" . $lineOf->($pos) . ": $what: register it with registerHandlerProperty or registerDelegateProperty (internal/core/value/references.h)\n";
      $bad = 1;
    };
    while ($src =~ /\bregister(?:Class)?Property\s*\(/g) {
      my $start = $-[0];
      my $pos = pos($src);
      # A declaration or the definition (a return type in front) is no call.
      next if substr($src, 0, $start) =~ /PropertyMetadata\s*\*\s*(?:Type::)?\s*\z/;
      # The arguments at the top level of the call, texts and nesting kept whole.
      my ($depth, $cur, @args) = (0, "");
      while ($pos < length($src)) {
        my $c = substr($src, $pos, 1);
        if ($c eq q(") || $c eq "\x27") {
          my $rest = substr($src, $pos);
          $rest =~ /^(\Q$c\E(?:[^\Q$c\E\\]|\\.)*\Q$c\E)/s or last;
          $cur .= $1; $pos += length($1); next;
        }
        if ($c =~ /[(\[{]/) { $depth++; }
        elsif ($c =~ /[)\]}]/) {
          if ($depth == 0) { push @args, $cur; last; }
          $depth--;
        } elsif ($c eq "," && $depth == 0) { push @args, $cur; $cur = ""; $pos++; next; }
        $cur .= $c; $pos++;
      }
      s/^\s+|\s+$//g for @args;
      next if @args < 4 || $args[3] =~ /^(?:nullptr|NULL|0|\{\s*\}|PropertySetFn\s*[({]\s*[)}])$/;
      my $type = $args[1];
      if ($type =~ /^"(MethodRef|TypedObject)"$/) {
        $report->($start, "a settable \"$1\" property holds code");
      } elsif ($type !~ /^"[^"]*"$/) {
        my $holds = $type =~ /"(MethodRef|TypedObject)"/ ? " (it names \"$1\")" : "";
        $report->($start, "a settable property whose type is not a plain text ($type)$holds may hold code; name its type as a text, or if it holds code");
      }
    }
    while ($src =~ /(?:->|\.)\s*set\s*=(?!=)/g) {
      $report->($-[0], "a property given its setter after it registered may hold code; give it where it registers, or if it holds code");
    }
    END { exit($bad ? 1 : 0) }
  ' || exit 1
