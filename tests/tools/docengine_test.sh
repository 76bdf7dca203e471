#!/usr/bin/env bash
# End-to-end checks of the harness: each row feeds an input to one subcommand and compares what
# it prints ("*" for any output) and its exit status.
set -u
docengine=$1
failures=0

check() { # name expected-status expected-output input args...
    local name=$1 want_status=$2 want=$3 input=$4
    shift 4
    local got status
    got=$(printf '%s' "$input" | "$docengine" "$@")
    status=$?
    if [ "$status" != "$want_status" ] || { [ "$want" != "*" ] && [ "$got" != "$want" ]; }; then
        echo "FAIL $name: status $status, output: $got (wanted $want_status, $want)"
        failures=$((failures + 1))
    fi
}

check "compact sorts keys" 0 '{"a":[1,2.0],"b":null}' '{ "b": null, "a": [1, 2.0] }' json
check "relaxed accepts comments" 0 '{"a":1}' "{a: 1, // note
}" json --relaxed
check "strict refuses comments" 1 '*' '{"a": 1 /* x */}' json --strict
check "pretty" 0 '{
  "a": [
    1
  ]
}' '{"a":[1]}' json --pretty
check "digest of the compact form" 0 "$(printf '%s' '{"a":1}' | sha256sum | cut -d' ' -f1)" '{ "a" : 1 }' json --digest

out=$(printf '[1,' | "$docengine" json)
case "$out" in
    '{"ok":false,"error":"'*'"}') ;;
    *) echo "FAIL error envelope: $out"; failures=$((failures + 1)) ;;
esac

# parse and node read documents from a temporary workspace, with one library beside them.
docs=$(mktemp -d)
printf '%s' '{"version": "2.8", "imports": {"brand": "lib.lumo", "bad": 3},
  "children": [{"id": "a", "type": "frame", "children": [{"id": "b", "type": "text"}]}]}' > "$docs/deck.lumo"
printf '%s' '{"version": "2.8", "children": [{"id": "button", "type": "ref", "ref": "x"}]}' > "$docs/lib.lumo"
printf '%s' '{"version": "2.8", "children": [{"id": "a", "type": "x"}, {"id": "a", "type": "x"}]}' > "$docs/twice.lumo"
printf '%s' '{format: "lumora", children: []}' > "$docs/native.lumo"
truncate -s 33554433 "$docs/big.lumo"
deck_sha=$(sha256sum < "$docs/deck.lumo" | cut -d' ' -f1)
lib_sha=$(sha256sum < "$docs/lib.lumo" | cut -d' ' -f1)
lib_path=$(realpath "$docs/lib.lumo")
fingerprint=$(printf '[[["bad:","Library path must be text"],["brand:","%s","%s"]],{"bad:":"Library path must be text"}]' \
    "$lib_path" "$lib_sha" | sha256sum | cut -d' ' -f1)
check "parse" 0 '{"ok":true,"result":{"format":null,"libraryErrors":{"bad:":"Library path must be text"},"libraryFingerprint":"'"$fingerprint"'","sha256":"'"$deck_sha"'","storedNodes":2,"version":"2.8"}}' '' parse "$docs/deck.lumo"
check "parse refuses a duplicate id" 1 '{"ok":false,"error":"Duplicate node id a"}' '' parse "$docs/twice.lumo"
check "parse passes the header check on" 1 '{"ok":false,"error":"Unsupported lumora format version; this app supports 1.0"}' '' parse "$docs/native.lumo"
check "parse refuses a big file" 1 '{"ok":false,"error":"Read '"$docs"'/big.lumo: Document exceeds 32 MiB limit"}' '' parse "$docs/big.lumo"
check "parse of a missing file" 1 '{"ok":false,"error":"Read '"$docs"'/none.lumo: No such file or directory"}' '' parse "$docs/none.lumo"
check "node" 0 '{"ok":true,"result":{"id":"b","type":"text"}}' '' node "$docs/deck.lumo" b
check "node from a library" 0 '{"ok":true,"result":{"id":"button","ref":"brand:x","type":"ref"}}' '' node "$docs/deck.lumo" brand:button
check "node not found" 1 '{"ok":false,"error":"Node not found"}' '' node "$docs/deck.lumo" a/b
rm -rf "$docs"

# expand and find read the expansion fixtures.
fixtures=$(cd "$(dirname "$0")/../fixtures/expansion" && pwd)
check "expand" 0 '{"ok":true,"result":{"children":[{"children":[],"data":{"content":"New","id":"U","type":"text"},"path":"U"}],"data":{"id":"M","name":"Badge","type":"frame"},"path":"M"}}' '' expand "$fixtures/instances.lumo" M
check "expand refuses a nested node" 1 '{"ok":false,"error":"Export selection T must be a top-level object"}' '' expand "$fixtures/instances.lumo" T
check "expand bounds variable resolution" 1 '{"ok":false,"error":"Variable resolution exceeds its work limit"}' '' expand "$fixtures/doubling.lumo" S
check "find inside an instance" 0 '{"ok":true,"result":{"children":[],"data":{"content":"Welcome","fill":"#111111","id":"T","type":"text"},"path":"A/T"}}' '' find "$fixtures/instances.lumo" A/T
check "find under the instance's theme" 0 '{"ok":true,"result":{"children":[],"data":{"content":"Own child","fill":"#eeeeee","id":"W","type":"text"},"path":"P/W"}}' '' find "$fixtures/instances.lumo" P/W
check "find of a path the instance lacks" 1 '{"ok":false,"error":"Instance descendant not found"}' '' find "$fixtures/instances.lumo" A/Nope
check "find of an unknown id" 1 '{"ok":false,"error":"Node not found"}' '' find "$fixtures/instances.lumo" nowhere

# ops reads a batch and prints it back in the canonical compact form, keys in declared order.
check "ops in canonical form" 0 '{"ok":true,"result":[{"op":"delete","target":"a"},{"op":"insert","parent":"p","node":{"a":2,"b":1},"index":null,"handle":"h"},{"op":"update","target":"t","patch":{},"unset":[]}]}' \
    '[{"target": "a", "op": "delete"}, ["insert", "p", {"b": 1, "a": 2}, null, "h"], {"op": "update", "target": "t", "patch": {}}]' ops
check "ops of an empty batch" 0 '{"ok":true,"result":[]}' '[]' ops
check "ops refuses a key the kind lacks" 1 '{"ok":false,"error":"unknown field `handle`, expected `target`"}' '[{"op": "delete", "target": "a", "handle": "h"}]' ops
check "ops refuses a key given twice" 1 '{"ok":false,"error":"duplicate field `target`"}' '[{"op": "delete", "target": "a", "target": "b"}]' ops
check "ops refuses a batch that is an object" 1 '{"ok":false,"error":"invalid type: map, expected a sequence"}' '{}' ops

# collections prints the summary of a document's decks and saved exports.
docs=$(mktemp -d)
printf '%s' '{"version": "2.8", "children": [{"id": "s1", "type": "frame", "x": 0}, {"id": "s2", "type": "frame", "x": 2080}],
  "metadata": {"tessary": {"version": 1, "decks": [{"id": "main", "name": "Q3 Review", "nodeIds": ["s2", "s1", "gone"]}],
    "exportSelections": [{"id": "cover", "name": "Cover", "nodeIds": ["s1"], "format": "png"}]}}}' > "$docs/deck.lumo"
printf '%s' '{"version": "2.8", "children": [], "metadata": {"tessary": {"version": 2}}}' > "$docs/future.lumo"
check "collections" 0 '{"ok":true,"result":{"decks":[{"arranged":false,"defaultFilename":"q3-review.pdf","id":"main","missingNodeIds":["gone"],"name":"Q3 Review","nodeIds":["s2","s1","gone"]}],"exportSelections":[{"deckId":null,"format":"png","id":"cover","name":"Cover","nodeIds":["s1"],"paper":"legacy","scale":2.0}]}}' '' collections "$docs/deck.lumo"
check "collections it cannot read" 0 '{"ok":true,"result":{"decks":[],"error":"Unsupported lumora document metadata","exportSelections":[]}}' '' collections "$docs/future.lumo"
rm -rf "$docs"

# writeback brings a file's text in line with a new value; cst prints a file back from its syntax tree.
docs=$(mktemp -d)
printf '%s\n' '// the deck' '{' '  "children": [1, 2], // numbers' '  /* size */ "width": 0x10' '}' > "$docs/deck.lumo"
printf '%s' '{"children": [1, 2, 3], "width": 20}' > "$docs/new.json"
printf '%s' '{"children": [1, 2], "width": 16}' > "$docs/same.json"
printf '%s' '{"children": [' > "$docs/broken.json"
check "writeback keeps comments and layout" 0 '// the deck
{
  "children": [1, 2, 3], // numbers
  /* size */ "width": 20
}' '' writeback "$docs/deck.lumo" "$docs/new.json"
check "writeback of the same value" 0 "$(cat "$docs/deck.lumo")" '' writeback "$docs/deck.lumo" "$docs/same.json"
check "writeback of an unreadable value" 1 '{"ok":false,"error":"unexpected end of JSON input at line 1 column 15"}' '' writeback "$docs/deck.lumo" "$docs/broken.json"
check "cst prints the text back" 0 "$(cat "$docs/deck.lumo")" '' cst "$docs/deck.lumo"
check "cst refuses what the reader refuses" 1 '{"ok":false,"error":"unexpected end of JSON input at line 1 column 15"}' '' cst "$docs/broken.json"
rm -rf "$docs"

# text prints the update that an edit or a format request makes of a text element.
docs=$(mktemp -d)
printf '%s' '{"version": "2.8", "children": [{"id": "s", "type": "frame", "children": [
  {"id": "t", "type": "text", "content": "Hello", "metadata": {"tessary": {"inlineStyles": [{"start": 0, "end": 1, "style": {"underline": true}}]}}},
  {"id": "l", "type": "text", "content": "x", "locked": true}]}]}' > "$docs/deck.lumo"
printf '%s' '{"target": "t", "content": "Hello!", "inlineStyles": [{"start": 0, "end": 5, "style": {"fontWeight": "700"}}]}' > "$docs/edit.json"
printf '%s' '{"target": "t", "style": {"href": "https://example.com"}, "start": 1, "end": 5}' > "$docs/format.json"
printf '%s' '{"target": "t", "style": {"href": "example.com"}, "start": 1, "end": 5}' > "$docs/no-scheme.json"
printf '%s' '{"target": "t", "content": "Hi", "inlineStyles": [{"start": 5, "end": 6, "style": {"underline": true}}]}' > "$docs/past.json"
printf '%s' '{"target": "l", "content": "y", "inlineStyles": []}' > "$docs/locked.json"
check "text edit" 0 '{"ok":true,"result":[{"op":"update","target":"t","patch":{"content":"Hello!","metadata":{"tessary":{"inlineStyles":[{"end":5,"start":0,"style":{"fontWeight":"700"}}]}}},"unset":[]}]}' '' text "$docs/deck.lumo" "$docs/edit.json"
check "text format" 0 '{"ok":true,"result":[{"op":"update","target":"t","patch":{"metadata":{"tessary":{"inlineStyles":[{"end":1,"start":0,"style":{"underline":true}},{"end":5,"start":1,"style":{"href":"https://example.com"}}]}}},"unset":[]}]}' '' text "$docs/deck.lumo" "$docs/format.json"
check "text format of a link without a scheme" 1 '{"ok":false,"error":"Enter a valid link URL: relative URL without a base"}' '' text "$docs/deck.lumo" "$docs/no-scheme.json"
check "text edit of a range past the text" 1 '{"ok":false,"error":"Text range exceeds content"}' '' text "$docs/deck.lumo" "$docs/past.json"
check "text edit of a locked text" 1 '{"ok":false,"error":"Text is locked"}' '' text "$docs/deck.lumo" "$docs/locked.json"
rm -rf "$docs"

# summary prints the facts of a document; layer-order plans the moves of a reorder request.
docs=$(mktemp -d)
printf '%s' '{"version": "2.8", "imports": {"bad": 3}, "metadata": {"tessary": {"version": 1, "layerLocks": {"b": true}}},
  "children": [{"id": "s1", "type": "frame", "x": 5, "children": [
    {"id": "t", "type": "text", "name": "Title", "content": " Hello  world "},
    {"id": "a", "type": "rectangle"}, {"id": "b", "type": "rectangle"}, {"id": "c", "type": "rectangle"}]},
  {"id": "s2", "type": "frame", "enabled": false}]}' > "$docs/deck.lumo"
printf '%s' '{"nodeIds": ["c", "t"], "placement": "forward"}' > "$docs/forward.json"
printf '%s' '[["s2"], {"back": null}, null]' > "$docs/slides.json"
printf '%s' '{"nodeIds": ["a"], "placement": "index", "index": 4}' > "$docs/far.json"
printf '%s' '{"nodeIds": ["b"], "placement": "back"}' > "$docs/locked.json"
printf '%s' '{"nodeIds": ["t"]}' > "$docs/incomplete.json"
deck_sha=$(sha256sum < "$docs/deck.lumo" | cut -d' ' -f1)
fingerprint=$(printf '%s' '[[["bad:","Library path must be text"]],{"bad:":"Library path must be text"}]' | sha256sum | cut -d' ' -f1)
check "summary" 0 '{"ok":true,"result":{"collections":{"decks":[],"exportSelections":[]},"format":null,"libraryErrors":{"bad:":"Library path must be text"},"libraryFingerprint":"'"$fingerprint"'","pages":[{"enabled":true,"height":null,"id":"s1","name":null,"reusable":false,"title":"Hello world","type":"frame","width":null,"x":5.0,"y":0.0},{"enabled":false,"height":null,"id":"s2","name":null,"reusable":false,"title":null,"type":"frame","width":null,"x":0.0,"y":0.0}],"path":"'"$docs"'/deck.lumo","persistentDocumentId":null,"readOnly":false,"sha256":"'"$deck_sha"'","storedNodes":6,"version":"2.8"}}' '' summary "$docs/deck.lumo"
check "summary of a missing file" 1 '{"ok":false,"error":"Read '"$docs"'/none.lumo: No such file or directory"}' '' summary "$docs/none.lumo"
check "layer-order forward" 0 '{"ok":true,"result":[{"op":"move","target":"c","parent":"s1","index":3},{"op":"move","target":"t","parent":"s1","index":1}]}' '' layer-order "$docs/deck.lumo" "$docs/forward.json"
check "layer-order of slides" 0 '{"ok":true,"result":[{"op":"move","target":"s2","parent":"document","index":0}]}' '' layer-order "$docs/deck.lumo" "$docs/slides.json"
check "layer-order past the siblings" 1 '{"ok":false,"error":"Layer index is outside this parent"}' '' layer-order "$docs/deck.lumo" "$docs/far.json"
check "layer-order refuses a locked layer" 1 '{"ok":false,"error":"Layer b is locked; unlock it before reordering"}' '' layer-order "$docs/deck.lumo" "$docs/locked.json"
check "layer-order refuses an incomplete request" 1 '{"ok":false,"error":"missing field `placement`"}' '' layer-order "$docs/deck.lumo" "$docs/incomplete.json"
rm -rf "$docs"

# fonts: the built-in faces of the renderer, the installed faces that fontconfig finds, and the
# font requests of a document.
families='["Anton","Barlow Condensed","Bricolage Grotesque","Caveat","Cormorant Garamond","DM Mono","DM Sans","DM Serif Display","Fraunces","Funnel Sans","Geist","Geist Mono","IBM Plex Mono","IBM Plex Sans","Instrument Serif","Inter","Inter Tight","JetBrains Mono","Literata","Lora","Manrope","Martian Mono","Newsreader","Noto Sans Math","Noto Sans Symbols","Noto Sans Symbols 2","Noto Serif","Outfit","Playfair Display","Poppins","Roboto Mono","Sora","Space Grotesk","Space Mono"]'
check "fonts families" 0 '{"ok":true,"result":'"$families"'}' '' fonts families
check "fonts resolve an engine key" 0 '{"ok":true,"result":{"coordinates":{"opsz":14.0,"wght":900.0},"face":"Inter Variable Regular","file":"inter-Inter[opsz,wght].ttf","name":"Tessary-Inter|900|false","origin":"engine"}}' '' fonts resolve 'Inter|900|false'
check "fonts resolve a library key" 0 '{"ok":true,"result":{"coordinates":{},"face":"Newsreader ExtraLight","file":"newsreader-Newsreader-ExtraLight.ttf","name":"Tessary-Newsreader|150|false","origin":"library"}}' '' fonts resolve 'Newsreader|150|false'
check "fonts resolve an italic twin" 0 '{"ok":true,"result":{"coordinates":{},"face":"Anton Regular","file":"anton-Anton-Regular.ttf","name":"Tessary-Anton|700|true","origin":"italic twin"}}' '' fonts resolve 'Anton|700|true'
check "fonts resolve refuses an unknown key" 1 '{"ok":false,"error":"No built-in face has the alias key system-ui|400|true"}' '' fonts resolve 'system-ui|400|true'
keys=$("$docengine" fonts keys)
case "$keys" in
    '{"ok":true,"result":{"Anton|100|false":"Tessary-Anton|100|false",'*'"Sora|400|false":"Tessary-Sora|400|false",'*'"system-ui|900|false":"Tessary-system-ui|900|false"}}') ;;
    *) echo "FAIL fonts keys: ${keys:0:200}"; failures=$((failures + 1)) ;;
esac
check "fonts installed without a match" 0 '{"ok":true,"result":{"family":"No Such Family Anywhere","missing":true,"style":"italic","weight":400}}' '' fonts installed "No Such Family Anywhere" 400 true
emoji=$("$docengine" fonts installed "noto color emoji" 400 false)
case "$emoji" in
    '{"ok":true,"result":{"file":"'*'","font":{"family":"Noto Color Emoji","postScriptName":"NotoColorEmoji","sha256":"'*'","style":"regular","weight":400},"name":"Tessary-Installed-noto color emoji|400|false"}}') ;;
    *) echo "FAIL fonts installed emoji: $emoji"; failures=$((failures + 1)) ;;
esac
check "fonts installed refuses a bad weight" 1 '{"ok":false,"error":"Usage: docengine fonts installed FAMILY WEIGHT true|false"}' '' fonts installed Inter 4x0 false
check "fonts without a subcommand" 1 '{"ok":false,"error":"Usage: docengine fonts keys|resolve KEY|families|installed FAMILY WEIGHT true|false|requests FILE"}' '' fonts
docs=$(mktemp -d)
printf '%s' '{"version": "2.8", "children": [
  {"id": "s", "type": "frame", "children": [
    {"id": "t", "type": "text", "content": "Hello", "fontFamily": "Inter",
     "metadata": {"tessary": {"inlineStyles": [{"start": 0, "end": 2, "style": {"fontWeight": "bold"}}]}}},
    {"id": "u", "type": "text", "content": "x", "fontStyle": "italic", "fontWeight": "SemiBold"}]}]}' > "$docs/deck.lumo"
check "fonts requests" 0 '{"ok":true,"result":[{"family":"Inter","italic":false,"path":"t","weight":400},{"family":"Inter","italic":false,"path":"t","weight":700},{"family":"Sora","italic":true,"path":"u","weight":-1}]}' '' fonts requests "$docs/deck.lumo"
rm -rf "$docs"

# apply runs a batch with an id seed and prints what it made; -o writes the new text instead.
docs=$(mktemp -d)
printf '%s' '{"version": "2.8", "children": [{"id": "s", "type": "frame", "children": [
  {"id": "t", "type": "text", "content": "Hi"}]}]}' > "$docs/deck.lumo"
printf '%s' '[{"op": "insert", "parent": "s", "node": {"type": "rectangle"}, "handle": "r"}, {"op": "update", "target": "t", "patch": {"content": "Hello"}}]' > "$docs/edit.json"
printf '%s' '[{"op": "update", "target": "t", "patch": {"content": "Hello"}}, {"op": "delete", "target": "gone"}]' > "$docs/fails.json"
new_id="ts_$(printf '%s' 'seed:1' | sha256sum | cut -c1-16)"
out=$("$docengine" apply "$docs/deck.lumo" "$docs/edit.json" --seed seed)
case "$out" in
    '{"ok":true,"result":{"createdNodes":[{"id":"'"$new_id"'","name":"rectangle","type":"rectangle"}],"handles":{"r":"'"$new_id"'"},"requires":null,"sha256":"'*'"source":"'*'Hello'*) ;;
    *) echo "FAIL apply: $out"; failures=$((failures + 1)) ;;
esac
check "apply -o prints nothing" 0 '' '' apply "$docs/deck.lumo" "$docs/edit.json" --seed seed -o "$docs/out.lumo"
expected='{"version": "2.8", "children": [{"id": "s", "type": "frame", "children": [
  {"id": "t", "type": "text", "content": "Hello"},
  {
    "id": "'"$new_id"'",
    "name": "rectangle",
    "type": "rectangle"
  }
]}]}'
if [ "$(cat "$docs/out.lumo")" != "$expected" ]; then
    echo "FAIL apply -o writes the new text: $(cat "$docs/out.lumo")"
    failures=$((failures + 1))
fi
check "apply stops at a failing operation" 1 '{"ok":false,"error":"Operation 2 failed: Delete target not found"}' '' \
    apply "$docs/deck.lumo" "$docs/fails.json" --seed seed -o "$docs/failed.lumo"
if [ -e "$docs/failed.lumo" ]; then
    echo "FAIL apply wrote a file for a failing batch"
    failures=$((failures + 1))
fi
check "apply needs a seed" 1 '{"ok":false,"error":"Usage: docengine apply FILE BATCH.json --seed S [-o OUT]"}' '' \
    apply "$docs/deck.lumo" "$docs/edit.json"
check "apply of an unreadable batch" 1 '{"ok":false,"error":"invalid type: map, expected a sequence"}' '' \
    apply "$docs/deck.lumo" "$docs/deck.lumo" --seed seed
rm -rf "$docs"

# store keeps open documents as the service will: one JSON command per line, one reply per line.
# Change summaries carry the time they were made, which the comparisons leave out.
ws=$(mktemp -d)
mkdir "$ws/home" && chmod 700 "$ws/home"
printf '%s' '{"version": "2.8", "children": [{"id": "a", "type": "frame", "x": 0, "y": 0, "width": 10, "height": 10}]}' > "$ws/deck.lumo"
# A 1 × 1 BMP.
printf 'BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x07\x07\x07\0' > "$ws/dot.bmp"
store() { # commands...
    printf '%s\n' "$@" | HOME="$ws/home" TESSARY_ASSET_CACHE="$ws/home/cache" "$docengine" store --root "$ws" | sed 's/"time":[0-9]*/"time":T/g'
}
store_check() { # name expected-replies commands...
    local name=$1 want=$2
    shift 2
    local got
    got=$(store "$@")
    if [ "$got" != "$want" ]; then
        echo "FAIL $name: got
$got
wanted
$want"
        failures=$((failures + 1))
    fi
}
expect_line() { # name line-number pattern ("*" matches anything, every other character itself) replies
    local line pattern=$3
    line=$(printf '%s\n' "$4" | sed -n "$2p")
    pattern=${pattern//\\/\\\\}
    pattern=${pattern//\[/\\[}
    pattern=${pattern//\]/\\]}
    pattern=${pattern//\?/\\?}
    # shellcheck disable=SC2254
    case "$line" in $pattern) ;; *) echo "FAIL $1: $line"; failures=$((failures + 1)) ;; esac
}
id=$(realpath "$ws/deck.lumo" | tr -d '\n' | sha256sum | cut -d' ' -f1)
move() { # expected-revision key x
    printf '{"command":"apply","documentId":"%s","expectedRevision":%s,"idempotencyKey":"%s","actor":"mcp","label":"Move_frame","operations":[{"op":"update","target":"a","patch":{"x":%s}}]}' "$id" "$1" "$2" "$3"
}
doc() { # command
    printf '{"command":"%s","documentId":"%s"}' "$1" "$id"
}
doc_key() { # command expected-revision key
    printf '{"command":"%s","documentId":"%s","expectedRevision":%s,"idempotencyKey":"%s"}' "$1" "$id" "$2" "$3"
}
replies=$(store '{"command":"open","path":"deck.lumo"}' "$(move 0 k1 5)" "$(move 0 k1 5)" "$(move 0 k2 6)" \
    "$(doc_key undo 1 u1)" "$(doc_key redo 2 r1)" "$(doc_key redo 3 r2)" "$(doc persist)" 'not json' '{"command":"jump"}' \
    "$(doc close)" "$(doc state)")
expect_line "store opens" 1 '{"ok":true,"result":{"documentId":"'"$id"'","recovered":false,"revision":0}}' "$replies"
expect_line "store edits" 2 '{"ok":true,"result":{"canRedo":false,"canUndo":true,'*'"committed":true,"createdNodes":[],'*'"handles":{},'*'"revision":1,'*'"undoAction":{"actor":"mcp","label":"Move frame"}'* "$replies"
expect_line "store replays" 3 *'"currentRevision":1,'*'"replayed":true,"revision":1,'* "$replies"
expect_line "store refuses a stale revision" 4 '{"ok":false,"error":"Revision conflict: expected 0, current 1; read get_document_state and rebase the edit"}' "$replies"
expect_line "store undoes" 5 *'"canRedo":true,'*'"revision":2,'* "$replies"
expect_line "store redoes" 6 *'"canRedo":false,'*'"revision":3,'* "$replies"
expect_line "store has nothing to redo" 7 '{"ok":false,"error":"No history available for this action"}' "$replies"
expect_line "store persists" 8 '{"ok":true,"result":{"revision":3}}' "$replies"
expect_line "store refuses a line that is not JSON" 9 '{"ok":false,"error":"invalid value `not` at line 1 column 1"}' "$replies"
expect_line "store refuses an unknown command" 10 '{"ok":false,"error":"Unknown command jump"}' "$replies"
expect_line "store closes" 11 '{"ok":true,"result":{"closed":true}}' "$replies"
expect_line "store forgets a closed document" 12 '{"ok":false,"error":"Document is not open"}' "$replies"
if [ "$(cat "$ws/deck.lumo")" != '{"version": "2.8", "children": [{"id": "a", "type": "frame", "x": 0, "y": 0, "width": 10, "height": 10}]}' ]; then
    echo "FAIL store changed the document file"
    failures=$((failures + 1))
fi
# Reopened in a new process, the document comes back from its journal.
got=$(store '{"command":"open","path":"deck.lumo"}' "$(doc state)" | tail -1)
case "$got" in
    *'"canRedo":false,"canUndo":true,'*'"dirty":true,'*'"recovered":true,'*'"revision":3,'*'"undoAction":{"actor":"mcp","label":"Move frame"}'*) ;;
    *) echo "FAIL store state after reopening: $got"; failures=$((failures + 1)) ;;
esac
sha=$(sha256sum < "$ws/dot.bmp" | cut -d' ' -f1)
store_check "store imports an image once" \
'{"ok":true,"result":{"documentId":"'"$id"'","recovered":true,"revision":3}}
{"ok":true,"result":{"assetRevision":1,"bytes":'"$(wc -c < "$ws/dot.bmp")"',"sha256":"'"$sha"'"}}
{"ok":true,"result":{"assetRevision":1,"replayed":true,"sha256":"'"$sha"'"}}
{"ok":false,"error":"import_asset needs the path of an image file"}' \
    '{"command":"open","path":"deck.lumo"}' \
    "$(printf '{"command":"import_asset","documentId":"%s","path":"dot.bmp","url":"https://example.com/dot.bmp"}' "$id")" \
    "$(printf '{"command":"import_asset","documentId":"%s","path":"dot.bmp","url":"https://example.com/dot.bmp"}' "$id")" \
    "$(printf '{"command":"import_asset","documentId":"%s","url":"https://example.com/dot.bmp"}' "$id")"
check "store needs a root" 1 '{"ok":false,"error":"Usage: docengine store --root WS"}' '' store
rm -rf "$ws"

# content-hash, pins and deps read native documents; the store saves, renames, inspects, reviews,
# migrates, searches and checkpoints them.
ws=$(mktemp -d)
mkdir "$ws/home" "$ws/other" && chmod 700 "$ws/home"
export HOME="$ws/home" TESSARY_ASSET_CACHE="$ws/home/cache"
schema='https://schema.lumora.app/schema/lumo-1.json'
placeholder_pins='{"fonts": {}, "images": {"image-0": {"sha256": "'"$(printf '%064d' 0)"'", "url": "x"}}}'
native_doc() { # document-id children resources [extra members]
    printf '{"$schema": "%s", "format": "lumora", "version": "1.0", "documentId": "%s", "requires": ["resource-pins", "review-records", "scene"],
  "rendering": {"profile": "lumora-1", "units": "px", "colorSpace": "srgb"}, "resources": %s, "children": %s%s}' \
        "$schema" "$1" "$3" "$2" "${4:-}"
}
children='[{"id": "s1", "type": "frame", "children": [{"id": "t1", "type": "text", "content": "Hello a.b"},
  {"id": "p1", "type": "rectangle", "fill": {"type": "image", "url": "dot.bmp"}}]}]'
printf 'BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x07\x07\x07\0' > "$ws/dot.bmp"
native_doc 67e55044-10b1-426f-9247-bb680e5fe0c8 "$children" "$placeholder_pins" > "$ws/a.lumo"
# The same content reformatted, commented and with its keys in another order.
cat > "$ws/b.lumo" <<DOC
// a comment
{ "children": $children, /* another */ "requires": ["resource-pins", "review-records", "scene"],
  "resources": {"images": {"image-0": {"url": "x", "sha256": "$(printf '%064d' 0)"}}, "fonts": {}},
  "rendering": {"colorSpace": "srgb", "units": "px", "profile": "lumora-1"},
  "documentId": "67e55044-10b1-426f-9247-bb680e5fe0c8", "version": "1.0", "format": "lumora", "\$schema": "$schema" }
DOC
native_doc 67e55044-10b1-426f-9247-bb680e5fe0c8 "$children" "$placeholder_pins" ', "reviews": [{"id": "r", "contentHash": "'"$(printf '%064d' 1)"'", "dependencyHash": "'"$(printf '%064d' 2)"'", "nodeIds": []}]' > "$ws/c.lumo"
native_doc 0f8fad5b-d9cb-469f-a165-70867728950e "$children" "$placeholder_pins" > "$ws/d.lumo"
hash_a=$("$docengine" content-hash "$ws/a.lumo")
case "$hash_a" in '{"ok":true,"result":"'????????????????????????????????????????????????????????????????'"}') ;; *) echo "FAIL content-hash: $hash_a"; failures=$((failures + 1)) ;; esac
check "content hash ignores layout, comments and key order" 0 "$hash_a" '' content-hash "$ws/b.lumo"
check "content hash ignores reviews" 0 "$hash_a" '' content-hash "$ws/c.lumo"
if [ "$("$docengine" content-hash "$ws/d.lumo")" = "$hash_a" ]; then
    echo "FAIL content hash ignores documentId"; failures=$((failures + 1))
fi
dot_sha=$(sha256sum < "$ws/dot.bmp" | cut -d' ' -f1)
pins=$("$docengine" pins "$ws/a.lumo")
case "$pins" in
    '{"ok":true,"result":{"fonts":{'*'"Sora-Regular.ttf":{"family":"Sora","file":"Sora-Regular.ttf",'*'},"images":{"image-'????????????????'":{"sha256":"'"$dot_sha"'","url":"dot.bmp"}}}}') ;;
    *) echo "FAIL pins: $pins"; failures=$((failures + 1)) ;;
esac
resources=${pins#'{"ok":true,"result":'}
resources=${resources%'}'}
native_doc 67e55044-10b1-426f-9247-bb680e5fe0c8 "$children" "$resources" > "$ws/deck.lumo"
case "$("$docengine" deps "$ws/deck.lumo")" in
    '{"ok":true,"result":{"hash":"'*'","ready":true,"resources":[{"kind":"image","sha256":"'"$dot_sha"'","url":"dot.bmp"},{"file":'*) ;;
    *) echo "FAIL deps of a ready document"; failures=$((failures + 1)) ;;
esac
native_doc 67e55044-10b1-426f-9247-bb680e5fe0c8 '[{"id": "s1", "type": "frame", "fill": {"type": "image", "url": "gone.png"}}]' "$placeholder_pins" > "$ws/gone.lumo"
check "pins of a missing image" 1 '{"ok":false,"error":"Missing image asset gone.png: No such file or directory"}' '' pins "$ws/gone.lumo"
case "$("$docengine" deps "$ws/gone.lumo")" in
    '{"ok":true,"result":{"hash":"'*'","ready":false,"resources":[{"kind":"image","missing":"Missing image asset gone.png: No such file or directory","url":"gone.png"},'*) ;;
    *) echo "FAIL deps of a missing image"; failures=$((failures + 1)) ;;
esac

id=$(realpath "$ws/deck.lumo" | tr -d '\n' | sha256sum | cut -d' ' -f1)
cmd() { # name [members]
    printf '{"command":"%s","documentId":"%s"%s}' "$1" "$id" "${2:-}"
}
open='{"command":"open","path":"deck.lumo"}'
edit() { # revision key
    cmd apply ',"expectedRevision":'"$1"',"idempotencyKey":"'"$2"'","operations":[{"op":"update","target":"t1","patch":{"content":"Hello a.b '"$2"'"}}]'
}
replies=$(store "$open" "$(cmd inspect)" "$(cmd state)" \
    "$(cmd review ',"expectedRevision":0,"idempotencyKey":"r1","request":{"nodeIds":["s1"],"author":"Ada"}')" "$(cmd inspect)" \
    "$(edit 1 e1)" "$(cmd inspect)" "$(cmd save)" "$(cmd save)")
expect_line "inspect a pinned document" 2 '{"ok":true,"result":{"contentHash":"'*'","dependenciesReady":true,'*'"native":true,'*'"pinError":null,'*'"reviews":[],'*'"semantics":[],"supportedFeatures":["scene","collections","resource-pins","semantics","rich-text","tables","review-records"]}}' "$replies"
expect_line "state of an open document" 3 '{"ok":true,"result":{"assetRevision":'*',"diskChanged":false,"diskRefreshError":null,'*'"exportNames":{},'*'"studio":{'*'"themes":{},'*'"variables":{},"version":"1.0"}}' "$replies"
expect_line "review recorded" 4 *'"committed":true,'*'"revision":1,'* "$replies"
expect_line "review current after recording" 5 *'"reviews":[{"current":true,"record":{"author":"Ada",'* "$replies"
expect_line "review stale after an edit" 7 *'"reviews":[{"current":false,'* "$replies"
expect_line "save takes a backup" 8 '{"ok":true,"result":{"backupPath":"'"$ws"'/.tessary/backups/'"$id"'/'*'.pen","dirty":false,"path":"'"$ws"'/deck.lumo","revision":2,"sha256":"'*'","warning":null}}' "$replies"
expect_line "a second save has nothing to do" 9 '{"ok":true,"result":{"dirty":false,"noOp":true,'* "$replies"

store "$open" "$(edit 2 e2)" > /dev/null
printf '%s' "$(cat "$ws/deck.lumo") " > "$ws/outside"
cp "$ws/outside" "$ws/deck.lumo"
replies=$(store "$open" "$(cmd save)" "$(cmd state)")
expect_line "save after an outside edit" 2 '{"ok":false,"error":"Disk conflict: the file changed outside lumora; the working copy is preserved. Save a copy to a new path or inspect the external change"}' "$replies"
expect_line "state after an outside edit" 3 *'"diskChanged":true,'* "$replies"
cmp -s "$ws/outside" "$ws/deck.lumo" || { echo "FAIL a conflicting save changed the file"; failures=$((failures + 1)); }

# A changed pinned image shows in the inspection; touching it moves the asset revision.
rm -rf "$ws/.tessary/recovery"
revision() { store "$open" "$(cmd state)" | sed -n '2s/.*"assetRevision":\([0-9]*\).*/\1/p'; }
before=$(revision)
touch -d '2001-02-03 04:05:06' "$ws/dot.bmp"
[ "$(revision)" != "$before" ] || { echo "FAIL asset revision after touching an image"; failures=$((failures + 1)); }
printf 'other' > "$ws/dot.bmp"
expect_line "inspect after the pinned image changed" 2 *'"pinError":"Pinned image changed: \"dot.bmp\""'* "$(store "$open" "$(cmd inspect)")"

# Rename moves the journal; other folders and existing names are refused.
cp "$ws/a.lumo" "$ws/taken.lumo"
replies=$(store "$open" "$(cmd rename ',"path":"other/deck.lumo"')" "$(cmd rename ',"path":"taken.lumo"')" "$(edit 0 e3)" "$(cmd rename ',"path":"moved.lumo"')")
expect_line "rename across folders" 2 '{"ok":false,"error":"Rename keeps a document in its folder. Use Save As to put a copy somewhere else"}' "$replies"
expect_line "rename onto an existing name" 3 '{"ok":false,"error":"A document with that name already exists"}' "$replies"
new_id=$(realpath "$ws/moved.lumo" | tr -d '\n' | sha256sum | cut -d' ' -f1)
expect_line "rename" 5 '{"ok":true,"result":{"documentId":"'"$new_id"'","path":"'"$ws"'/moved.lumo"}}' "$replies"
[ -f "$ws/.tessary/recovery/$new_id.json" ] && [ ! -e "$ws/.tessary/recovery/$id.json" ] && [ ! -e "$ws/deck.lumo" ] \
    || { echo "FAIL rename moves the journal"; failures=$((failures + 1)); }

# Migration turns a compatibility document into a native one with lineage.
printf '%s' '{"version": "2.10", "children": [{"id": "s1", "type": "frame", "children": [{"id": "t1", "type": "text", "content": "cat"}]}]}' > "$ws/old.lumo"
id=$(realpath "$ws/old.lumo" | tr -d '\n' | sha256sum | cut -d' ' -f1)
parent=$("$docengine" content-hash "$ws/old.lumo" | sed 's/.*"result":"\(.*\)"}/\1/')
replies=$(store '{"command":"open","path":"old.lumo"}' "$(cmd migrate ',"expectedRevision":0,"idempotencyKey":"m1"')" "$(cmd save)" \
    "$(cmd search ',"request":{"query":"CAT","wholeWord":true}')" \
    "$(cmd replace ',"expectedRevision":1,"idempotencyKey":"x1","request":{"query":"cat","replacement":"tiger"}')" \
    "$(cmd checkpoint_create ',"name":" First "')" "$(cmd checkpoint_list)" "$(cmd checkpoint_load ',"id":"abc"')")
expect_line "migrate" 2 *'"committed":true,'*'"revision":1,'* "$replies"
case "$("$docengine" parse "$ws/old.lumo")" in
    '{"ok":true,"result":{"format":"lumora",'*) ;;
    *) echo "FAIL a migrated document parses as native"; failures=$((failures + 1)) ;;
esac
tr -d ' \n' < "$ws/old.lumo" | grep -q '"lineage":{"parentContentHash":"'"$parent"'"}' || { echo "FAIL migrated lineage"; cat "$ws/old.lumo"; failures=$((failures + 1)); }
expect_line "search" 4 '{"ok":true,"result":{"count":1,"matches":[{"component":false,"end":3,"hidden":false,"locked":false,"name":"cat","path":"t1","root":"s1","start":0,"text":"cat"}]}}' "$replies"
expect_line "replace" 5 *'"operations":[{"op":"update","patch":{"content":"tiger"},"target":"t1","unset":[]}],'*'"revision":2,'* "$replies"
expect_line "checkpoint created" 6 '{"ok":true,"result":{"automatic":false,"created":'*',"name":"First","path":"'"$ws"'/old.lumo","revision":2,"sha256":"'*'"}}' "$replies"
expect_line "checkpoints listed" 7 '{"ok":true,"result":{"changes":[{'*'"checkpoints":[{"automatic":false,'*'"redoSteps":0,"undoSteps":2}}' "$replies"
expect_line "checkpoint id checked" 8 '{"ok":false,"error":"Invalid checkpoint ID"}' "$replies"
unset HOME TESSARY_ASSET_CACHE
rm -rf "$ws"

# Paints: colours, fills, crops and blends.
check "color trims and reads hex" 0 '{"ok":true,"result":"FF0E2A33"}' '' color ' #0E2A33 '
check "color channel out of range" 1 '{"ok":false,"error":"RGB channel is outside 0–255"}' '' color 'rgb(255.02,0,0)'
check "fills answer the paints" 0 '{"ok":true,"result":{"paints":[{"alpha":1.0,"blend":"lighten","color":[1.0,1.0,1.0,0.5],"kind":"solid"}],"valid":true}}' '' fills '{"type": "color", "color": "white", "opacity": 0.5, "blendMode": "light"}'
check "fills refuse one stop" 1 '{"ok":false,"error":"Gradient needs 2–256 stops"}' '' fills '{"type": "gradient", "colors": [{"color": "#000", "position": 0}]}'
check "crop of the centre quarter" 0 '{"ok":true,"result":{"h":0.5,"w":0.5,"x":0.25,"y":0.25}}' '' crop '[2, 0, 0, 2, -0.5, -0.5]'
check "crop refuses a flip" 1 '{"ok":false,"error":"Rotated, skewed, or flipped image crops are not implemented"}' '' crop '[-1, 0, 0, 1, 0, 0]'
check "blend linear burn of opaque colours" 0 '{"ok":true,"result":{"color":"FF000000","premultiplied":"FF000000"}}' '' blend FF336699 FFCC8844 linearBurn
check "blend names are case-sensitive" 1 '{"ok":false,"error":"Unsupported blend mode Multiply"}' '' blend FF336699 FFCC8844 Multiply

# Pages: a root checked and laid out.
docs=$(mktemp -d)
printf '%s' '{"version": "2.8", "children": [{"id": "p", "type": "frame", "width": 200, "height": 100.5, "layout": "none", "children": [{"id": "r", "type": "rectangle", "x": -10, "width": 20, "height": 20}]}, {"id": "g", "type": "frame", "layout": "grid"}]}' > "$docs/page.lumo"
page_sha=$(sha256sum "$docs/page.lumo" | cut -d' ' -f1)
check "layout prints the report" 0 '{"ok":true,"result":{"bounds":[{"height":100.5,"kind":"frame","name":"","path":"p","width":200.0,"x":0.0,"y":0.0},{"height":20.0,"kind":"rectangle","name":"","path":"r","width":20.0,"x":-10.0,"y":0.0}],"clipped_graphics":["r"],"height":100.5,"renderer":"lumora/0.29.0 Skia/157","schema":"2.8","source_sha256":"'"$page_sha"'","warnings":[],"width":200.0}}' '' layout "$docs/page.lumo" p
check "layout refuses a root" 1 '{"ok":false,"error":"Unsupported layout at g"}' '' layout "$docs/page.lumo" g
check "check accepts a root" 0 '{"ok":true,"result":null}' '' check "$docs/page.lumo" p
check "check refuses a root" 1 '{"ok":false,"error":"Unsupported layout at g"}' '' check "$docs/page.lumo" g
# The editor's records of a root: the signature is the SHA-256 of the properties' compact text.
page_clip='{"height":100.5,"matrix":[1,0,0,1,0,0],"radius":0,"width":200.0}'
p_props='{"height":100.5,"id":"p","layout":"none","type":"frame","width":200}'
r_props='{"height":20,"id":"r","type":"rectangle","width":20,"x":-10}'
p_sig=$(printf '%s' "$p_props" | sha256sum | cut -d' ' -f1)
r_sig=$(printf '%s' "$r_props" | sha256sum | cut -d' ' -f1)
check "geometry prints the editor's records" 0 '{"ok":true,"result":[{"background":"#ffffff","canReorder":false,"childCount":1,"clips":['"$page_clip"'],"editSignature":"'"$p_sig"'","height":100.5,"index":0,"kind":"frame","localX":0.0,"localY":0.0,"matrix":[1.0,0.0,0.0,1.0,0.0,0.0],"name":"","parent":null,"parentLayout":null,"path":"p","positionMode":"free","properties":'"$p_props"',"width":200.0},{"background":"#ffffff","canReorder":true,"childCount":0,"clips":['"$page_clip"'],"editSignature":"'"$r_sig"'","height":20.0,"index":0,"kind":"rectangle","localX":-10.0,"localY":0.0,"matrix":[1.0,0.0,0.0,1.0,-10.0,0.0],"name":"","parent":"p","parentLayout":"none","path":"r","positionMode":"free","properties":'"$r_props"',"width":20.0}]}' '' geometry "$docs/page.lumo" p
check "geometry refuses a root" 1 '{"ok":false,"error":"Unsupported layout at g"}' '' geometry "$docs/page.lumo" g
check "editor-fonts lists the families" 0 '*' '' editor-fonts
check "editor-fonts takes no arguments" 1 '{"ok":false,"error":"Usage: docengine editor-fonts"}' '' editor-fonts x
rm -rf "$docs"

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "docengine: all checks passed"
