// A game's music player: plays a file with SDL_mixer's Mix_PlayMusic, the
// way a game does, into SDL's disk audio driver, whose file is the
// recording of what it played.
//   sdl_mixer_play FILE OUT RATE CHANNELS LOOPS FRAMES
// OUT gets the device's signed 16-bit frames at RATE; LOOPS is
// Mix_PlayMusic's (-1: for ever); it stops once FRAMES frames were mixed or
// the music ends. Exit status 0, or 1 with SDL's message.
#include <SDL.h>
#include <SDL_mixer.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::atomic<long long> gMixedFrames{0};
int gFrameBytes = 4;

void CountMixed(void*, Uint8*, int iBytes)
{
    gMixedFrames += iBytes / gFrameBytes;
}

int Fail(const char* iWhat)
{
    std::fprintf(stderr, "sdl_mixer_play: %s: %s\n", iWhat, Mix_GetError());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: sdl_mixer_play FILE OUT RATE CHANNELS LOOPS FRAMES\n");
        return 2;
    }
    const int rate = std::atoi(argv[3]);
    const int channels = std::atoi(argv[4]);
    const int loops = std::atoi(argv[5]);
    const long long frames = std::atoll(argv[6]);
    gFrameBytes = 2 * channels;
    // The disk driver writes each mixed buffer to OUT at once, with no wait.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", argv[2], 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    if (SDL_Init(SDL_INIT_AUDIO) != 0)
        return Fail("SDL_Init");
    Mix_Init(MIX_INIT_FLAC | MIX_INIT_OGG | MIX_INIT_OPUS);
    if (Mix_OpenAudio(rate, AUDIO_S16LSB, channels, 1024) != 0)
        return Fail("Mix_OpenAudio");
    Mix_Music* music = Mix_LoadMUS(argv[1]);
    if (!music)
        return Fail("Mix_LoadMUS");
    Mix_SetPostMix(CountMixed, nullptr);
    if (Mix_PlayMusic(music, loops) != 0)
        return Fail("Mix_PlayMusic");
    while (gMixedFrames < frames && Mix_PlayingMusic())
        SDL_Delay(1);
    Mix_HaltMusic();
    Mix_FreeMusic(music);
    Mix_CloseAudio();
    Mix_Quit();
    SDL_Quit();
    return 0;
}
