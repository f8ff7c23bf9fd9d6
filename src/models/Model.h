// Model.h - the interface of a sub-model: one step per coded bit.
// On entry the history already holds the bit just coded and the mixer is
// empty; the step learns the bit and pushes the same number of count pairs, in
// the same order, for every bit. Concrete models are final and held by value,
// so the calls from the predictor are direct.
#pragma once

namespace zundle2 {

class Model {
public:
    virtual void update() = 0;
    virtual ~Model() = default;
};

}  // namespace zundle2
