// DefaultModel.h - the bias input: the pair (1, 1) for every bit, so that the
// mixer always has one input of fixed evidence to weigh.
#pragma once

#include "models/Model.h"

namespace zundle2 {

class DefaultModel final : public Model {
public:
    static constexpr int kFirstInput = 0;
    static constexpr int kInputs = 1;

    void update(RunState& s) override { s.mixer.set(kFirstInput, 1, 1); }
};

}  // namespace zundle2
