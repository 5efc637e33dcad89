// What text measurement needs of a font file: its em, its cell (Windows ascent and
// descent where the font has them), its average character width and its advances, read
// with FreeType, each file opened once. One per document; not shared between threads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace vantrel {

class FaceMetrics {
public:
    struct Face {
        double unitsPerEm = 1000;
        double ascent = 800;   // font units
        double descent = 200;
        double averageWidth = 500;
    };

    FaceMetrics();
    ~FaceMetrics();
    FaceMetrics(const FaceMetrics&) = delete;
    FaceMetrics& operator=(const FaceMetrics&) = delete;

    // Metrics given for a face that is no file (a program a picture brings along), under
    // the key the face is known by; its advances are the picture's own.
    void Add(const std::string& key, const Face& face);
    // The metrics of the file; null when FreeType cannot open it.
    const Face* Get(const std::string& file);
    // The advance of the character in the file's font units (0 for a character it lacks,
    // or a file that cannot be opened).
    double Advance(const std::string& file, char32_t character);

private:
    struct Opened;
    Opened* Open(const std::string& file);
    struct Library;
    std::unique_ptr<Library> library_;
    std::map<std::string, std::unique_ptr<Opened>> files_;
    std::map<std::string, Face> given_;
};

}  // namespace vantrel
