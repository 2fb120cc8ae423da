// Owner bookkeeping and component state of the component base.
#include "platform/Component.h"

#include <algorithm>

namespace tq4 {

void TPersistent::Assign(const TPersistent* /*source*/) {}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) {
    owner_->InsertComponent(this);
  }
}

TComponent::~TComponent() {
  // Free owned components from the last to the first; each one leaves the list
  // as it goes.
  while (!components_.empty()) {
    TComponent* child = components_.back();
    delete child;  // NOLINT(cppcoreguidelines-owning-memory): owner frees what it owns
  }
  if (owner_ != nullptr) {
    owner_->RemoveComponent(this);
  }
}

void TComponent::SetDesigning(bool on) {
  state_ = on ? static_cast<std::uint8_t>(state_ | csDesigning)
              : static_cast<std::uint8_t>(state_ & ~csDesigning);
}

void TComponent::BeginLoading() { state_ = static_cast<std::uint8_t>(state_ | csLoading); }

void TComponent::EndLoading() {
  state_ = static_cast<std::uint8_t>(state_ & ~csLoading);
  Loaded();
}

void TComponent::Loaded() {}

void TComponent::InsertComponent(TComponent* child) { components_.push_back(child); }

void TComponent::RemoveComponent(TComponent* child) {
  auto it = std::find(components_.begin(), components_.end(), child);
  if (it != components_.end()) {
    components_.erase(it);
  }
}

}  // namespace tq4
