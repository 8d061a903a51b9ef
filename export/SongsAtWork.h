#pragma once

// Whether a song's output may map the song's file: only when no other song
// is written meanwhile, since each unmapping makes the kernel flush the other
// threads' address translations, which costs more than the copy it saves.
enum class SongsAtWork { One, Several };
