#!/bin/bash
# Layout changes a host of the current tag would meet, each made in a copy
# of the installed headers, against which the layouts table's test
# (HostLayouts.*) is built again: a change it passes slipped by the table.
#
#   qvx/tests/host_layout/table_blind_spots.sh <build tree>   (prints one line a change)
set -euo pipefail
tree=$(realpath "$1")
src=$(realpath "$(dirname "$0")/../../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compile=$(cd "$tree" && ninja -t commands qvx/tests/qvx_host_layout_test | grep -- "qvx_host_layout_test.dir/.* -c ")
link=$(cd "$tree" && ninja -t commands qvx/tests/qvx_host_layout_test | grep -- "-o qvx/tests/qvx_host_layout_test ")
object=$(grep -o "\-o [^ ]*" <<<"$compile" | cut -c4-)

edit() {  # name header python-replacement-pair
  local name=$1 header=$2 from=$3 to=$4
  cp -r "$src/qvx/include" "$work/$name"
  FROM="$from" TO="$to" python3 -c '
import os, sys
p = sys.argv[1]; s = open(p).read(); a = os.environ["FROM"]
assert a in s, a
open(p, "w").write(s.replace(a, os.environ["TO"], 1))' "$work/$name/$header"
}

run() {  # name header from to
  edit "$@"
  local built="$work/$1.o" program="$work/$1.test"
  (cd "$tree" && eval "$(sed "s#-I$src/qvx/include#-I$work/$1#g; s#-o $object#-o $built#" <<<"$compile")" &&
     eval "$(sed "s#$object#$built#; s#-o qvx/tests/qvx_host_layout_test #-o $program #" <<<"$link")")
  if "$program" --gtest_filter='HostLayouts.*' >/dev/null 2>&1; then
    echo "$1: the table's test passes (the change slipped by)"
  else
    echo "$1: the table's test fails"
  fi
}

# A control: a private member added, which the sizes show.
run private_added qvx/schedule/backend_schedule.h $'    std::vector<Lane> lanes_;\n' \
    $'    std::vector<Lane> lanes_;\n    int added_;\n'
# Two private members of a base a host derives from (its inline constructor
# builds them) swapped.
run private_swapped qvx/schedule/backend_schedule.h $'    std::mutex lanes_mutex_;\n    std::vector<Lane> lanes_;\n' \
    $'    std::vector<Lane> lanes_;\n    std::mutex lanes_mutex_;\n'
# Two virtuals of the task base swapped: a host's override lands in the other's slot.
run virtual_swapped qvx/task/qvx_base_task.h $'    virtual int32_t GetPriority() const;\n    virtual const char* CStr();\n' \
    $'    virtual const char* CStr();\n    virtual int32_t GetPriority() const;\n'
# A virtual added to the task base: every slot of a derived class moves.
run virtual_added qvx/task/qvx_base_task.h $'    virtual const char* CStr();\n' \
    $'    virtual const char* CStr();\n    virtual void Added() {}\n'
# An empty base added to the task: no member moves (a control of no layout
# change; only the class's type information changes kind).
run empty_base_added qvx/task/qvx_task.h 'class QVX_EXPORT QVXTask : public QVXBaseTask' \
    $'struct AddedBase {};\nclass QVX_EXPORT QVXTask : public QVXBaseTask, public AddedBase'
