#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# The verdicts of scripts/abi-check.sh on small libraries whose ABI changes in known ways, and a
# baseline without paths of the machine that wrote it.
#   abi_check_test.sh SOURCE_DIR WORK_DIR
set -eu
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# probe VERSION SONAME SOURCE [LANGUAGE]: libprobe built with debug information, then its abidw
# dump.
probe() {
  printf '%s\n' "$3" >"$1.source"
  g++ -x "${4:-c}" -g -shared -fPIC -Wl,-soname,"$2" "$1.source" -o "lib$1.so"
  abidw --no-show-locs --no-corpus-path --load-all-types --out-file "$1.abi" "lib$1.so"
}
base='struct frame { int size; }; int frame_size(struct frame* f) { return f->size; }'
probe base libprobe.so.1 "$base"
probe added libprobe.so.1 "$base int frame_count(void) { return 1; }"
probe grown libprobe.so.1 'struct frame { int size; long ts; };
int frame_size(struct frame* f) { return f->size; }'
probe grown2 libprobe.so.2 'struct frame { int size; long ts; };
int frame_size(struct frame* f) { return f->size; }'
probe removed libprobe.so.1 'int frame_count(void) { return 1; }'
probe removed2 libprobe.so.2 'int frame_count(void) { return 1; }'
# The same public function, its body moved from one standard container to another: the
# standard library's types and template instances it leaves behind are not the library's ABI.
probe vector libprobe.so.1 '#include <vector>
struct frame { int size; };
int frame_size(frame* f) { std::vector<int> v{f->size}; return v[0]; }' c++
probe unique libprobe.so.1 '#include <memory>
struct frame { int size; };
int frame_size(frame* f) { std::unique_ptr<int> p(new int(f->size)); return *p; }' c++

failed=0
# old and new dump, expected exit status, expected verdict
while read -r old new expected verdict; do
  status=0
  "$source/scripts/abi-check.sh" --compare "$work/$old.abi" "$work/$new.abi" >"$new.log" 2>&1 ||
    status=$?
  if [ $status -ne "$expected" ] || ! grep -q "$verdict" "$new.log"; then
    echo "FAILED: $old -> $new: status $status, expected $expected with '$verdict'" >&2
    cat "$new.log" >&2
    failed=1
  fi
done <<TABLE
base base 0 is the baseline's
base added 0 additions only
base grown 1 incompatible changes under the same SONAME
base grown2 0 the SONAME is raised
base removed 1 incompatible changes under the same SONAME
base removed2 0 the SONAME is raised
vector unique 0 is the baseline's
TABLE
# The committed baseline must compare with a build in any folder on any machine.
if grep -n "='/" "$source/abi/rate_control.abi" | head -3 | grep .; then
  echo "FAILED: abi/rate_control.abi holds absolute paths (write it with scripts/abi-baseline.sh)" >&2
  failed=1
fi
[ $failed -eq 0 ] && echo "every verdict as expected"
exit $failed
