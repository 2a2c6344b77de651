#include "forms/LibraRes.h"

#include <algorithm>

namespace pv {

void TProgressBarModel::SetMax(int max) {
  max_ = std::max(0, max);
  position_ = std::min(position_, max_);
}

void TProgressBarModel::SetPosition(int position) {
  position_ = std::clamp(position, 0, max_);
}

}  // namespace pv
