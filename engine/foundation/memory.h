// How the process keeps the memory it frees.
//
// A document's text is up to 32 MiB, and every edit writes a new one. The C library hands blocks
// that large straight back to the system when they are freed, so each new text would fault in
// fresh zeroed pages. A long-running process
// (the document service) keeps them instead: freed large blocks stay in the heap and the next
// text is written into pages that are already mapped.
#pragma once

namespace memory {

// Keeps freed blocks of up to 64 MiB in the heap, and up to 256 MiB of free memory at the top of
// each heap, for the rest of the process. Call once, early, before other threads start.
void keep_large_blocks();

}
