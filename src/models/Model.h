// Model.h - the interface of a sub-model: one step per coded bit.
// On entry the run's history already holds the bit just coded; the step
// learns the bit and writes its count pairs into its own fixed slots of the
// mixer's inputs (kFirstInput onwards), the same slots for every bit.
// Concrete models are final and held by value, so the calls from the
// predictor are direct.
#pragma once

#include "models/RunState.h"

namespace zundle2 {

class Model {
public:
    virtual void update(RunState& state) = 0;
    virtual ~Model() = default;
};

}  // namespace zundle2
