#!/usr/bin/env bash
# Crash tests of the document store: a writer process changes one document without end and is
# killed with SIGKILL at a random moment, over and over. Each writer first checks what the
# previous kill left behind. The kill times come from the seed, so a failing run can be repeated.
#
# journal (the default): the writer edits and persists; the check opens the document and finds
#   the journal of the last persisted revision (or of the one in flight) with its undo texts,
#   labels and receipts, and every history object holding the bytes its name promises.
# save: the writer saves a new version over the document file again and again; the check finds
#   the file exactly the last saved version or the one in flight, never a mixture or a partial
#   file, and every backup holding the bytes its name promises.
#
# rename: the writer edits, persists and renames the document between two names after every
#   persist; the check opens whichever name holds the file and finds the journal of the last
#   persisted revision (or of the one in flight) under it, never an older one, with the file taken
#   as saved and no journal left under the other name.
#
# checkpoints: the writer checkpoints the document, deletes old manual checkpoints and renames it
#   between two names, moving its checkpoints along; the check finds every checkpoint loadable
#   with its snapshot, no deleted one back, every manual one kept, at most the newest 20 automatic
#   ones, and nothing left under the other name.
#
# After every open, no temporary file of an atomic write is left in the workspace.
#
#   kill_loop.sh HELPER [ITERATIONS] [SEED] [journal|save|rename|checkpoints]   (KEEP=1 keeps the work folder of a failure)
set -u
helper=$1
iterations=${2:-200}
seed=${3:-1996}
mode=${4:-journal}
RANDOM=$seed
case $mode in
journal) prefix= ;;
save) prefix=save- ;;
rename) prefix=rename- ;;
checkpoints) prefix=checkpoints- ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -m 700 "$work/root"
progress=$work/progress

"$helper" "${prefix}init" "$work/root" "$seed" || exit 1
for ((i = 1; i <= iterations; i++)); do
    coproc WRITER { exec "$helper" "${prefix}write" "$work/root" "$progress" "$seed"; }
    writer=$WRITER_PID
    # The writer says when it has checked the document and starts writing.
    ready=
    [ -n "${WRITER[0]:-}" ] && read -r -t 10 ready <&"${WRITER[0]}"
    # Then up to 12 ms, a few writes: the kill lands anywhere in one. (The writer prints
    # nothing more, so the read just waits out its time-out.)
    # A writer that already ended has taken its pipe with it.
    delay=$(printf '0.%03d' $((RANDOM % 13)))
    [ -n "${WRITER[0]:-}" ] && read -r -t "$delay" -u "${WRITER[0]}" _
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
if ! "$helper" "${prefix}check" "$work/root" "$progress" "$seed"; then
    echo "seed $seed: the state after the last kill is wrong"
    exit 1
fi
echo "$mode: $iterations kills, last revision $(tail -n 1 "$progress")"
