// The one-click effects of the quick effect run, applied through a
// processor bound to the run's view.
#pragma once

namespace pv {

class TImageView;
enum class TQuickEffect;

void ApplyQuickEffect(TImageView& view, TQuickEffect effect);

}  // namespace pv
