#!/usr/bin/env bash
# Crash test of the recovery journal: a writer process edits and persists one document without
# end and is killed with SIGKILL at a random moment of its persists, over and over. Each writer
# first opens the document left by the previous kill and checks it: the journal of the last
# persisted revision (or of the one in flight) with its undo texts, labels and receipts, and
# every history object holding the bytes its name promises. The kill times come from the seed,
# so a failing run can be repeated.
#
#   kill_loop.sh HELPER [ITERATIONS] [SEED]      (KEEP=1 keeps the work folder of a failure)
set -u
helper=$1
iterations=${2:-200}
seed=${3:-1996}
RANDOM=$seed

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime" "$work/root"
# Document locks of this run stay in its own folder.
export XDG_RUNTIME_DIR=$work/runtime
progress=$work/progress

"$helper" init "$work/root" "$seed" || exit 1
for ((i = 1; i <= iterations; i++)); do
    coproc WRITER { exec "$helper" write "$work/root" "$progress" "$seed"; }
    writer=$WRITER_PID
    # The writer says when it has checked the document and starts persisting.
    ready=
    read -r -t 10 ready <&"${WRITER[0]}"
    # Then up to 12 ms, a few persists: the kill lands anywhere in one. (The writer prints
    # nothing more, so the read just waits out its time-out.)
    read -r -t "$(printf '0.%03d' $((RANDOM % 13)))" -u "${WRITER[0]}" _
    kill -KILL "$writer" 2>/dev/null
    { wait "$writer"; } 2>/dev/null
    status=$?
    # A writer that found a wrong state exits before "ready"; 137 is the kill.
    if [ "$ready" != ready ] || [ "$status" -ne 137 ]; then
        echo "iteration $i (seed $seed): the state after the previous kill is wrong (status $status)"
        [ -n "${KEEP:-}" ] && echo "kept in $work"
        exit 1
    fi
done
if ! "$helper" check "$work/root" "$progress" "$seed"; then
    echo "seed $seed: the state after the last kill is wrong"
    exit 1
fi
echo "$iterations kills, last revision $(tail -n 1 "$progress")"
