#pragma once
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

// A folder of this process on a RAM file system that fuzz runs write their
// output into; removed with its files at exit. It lies under
// $BRELVO_FUZZ_SHM when set (fuzz/run.sh sets it and removes that folder, so
// a run that stopped on a finding leaves nothing behind), else /dev/shm.
class OutFolder {
public:
    OutFolder()
    {
        const char* base = std::getenv("BRELVO_FUZZ_SHM");
        std::string pattern =
            std::string(base && *base ? base : "/dev/shm") + "/brelvo-fuzz.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        mPath = pattern;
    }
    ~OutFolder()
    {
        for (const std::string& name : Names())
            ::unlink(File(name).c_str());
        ::rmdir(mPath.c_str());
    }
    OutFolder(const OutFolder&) = delete;
    OutFolder& operator=(const OutFolder&) = delete;

    std::string File(const std::string& iName) const { return mPath + "/" + iName; }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(mPath.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            ::closedir(dir);
        }
        return names;
    }

    // The file's bytes; false when it does not exist.
    static bool Read(const std::string& iPath, std::string& oBytes)
    {
        std::ifstream in(iPath, std::ios::binary);
        if (!in)
            return false;
        oBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }

private:
    std::string mPath;
};
