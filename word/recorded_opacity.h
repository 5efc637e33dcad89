// The opacity of the engine's marks as a page picture records it: a mark's own constant
// alpha times that of the transparency groups it lies in. A group's opacity is known only
// when the group is painted, after its marks were recorded: the comments its marks got are
// scaled then.
#pragma once

#include "metafile_recorder.h"

#include <cstddef>
#include <vector>

namespace vantrel {

class RecordedOpacity {
public:
    explicit RecordedOpacity(MetafileRecorder& recorder) : recorder_(recorder) {}

    // Before a mark of these opacities: writes them when they differ from what the picture
    // has, and always first in a group (its comment is the one the group scales).
    void Mark(double fill, double stroke) {
        if (!stale_ && fill == fill_ && stroke == stroke_) return;
        const std::size_t at = recorder_.SetOpacity(fill, stroke);
        for (Group& group : open_) group.comments.push_back(at);
        fill_ = fill;
        stroke_ = stroke;
        stale_ = false;
    }

    void BeginGroup() {
        open_.emplace_back();
        stale_ = true;
    }
    // The group's marks are all drawn; it is painted (PaintGroup) or made a soft mask
    // (DropGroup) next.
    void EndGroup() {
        if (open_.empty()) return;
        ended_ = std::move(open_.back());
        open_.pop_back();
        stale_ = true;
    }
    void PaintGroup(double alpha) {
        for (std::size_t at : ended_.comments) recorder_.ScaleOpacity(at, alpha);
        ended_ = Group{};
        stale_ = true;
    }
    void DropGroup() { ended_ = Group{}; }
    int depth() const { return static_cast<int>(open_.size()); }

private:
    struct Group {
        std::vector<std::size_t> comments;
    };
    MetafileRecorder& recorder_;
    std::vector<Group> open_;
    Group ended_;
    double fill_ = 1, stroke_ = 1;
    bool stale_ = false;
};

}  // namespace vantrel
