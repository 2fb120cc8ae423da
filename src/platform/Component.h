// Small stand-ins for the component model the rest of the program is written
// against: a persistent base that can copy itself from another object
// (`Assign`), and a component base with an owner that frees what it owns, a
// name and a component state with the "designing" and "loading" flags.
//
// Outside a form designer the designing flag is never set; the loading flag is
// raised while a form or test restores properties, and `EndLoading` runs
// `Loaded` so a component can act on what was restored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq4 {

// Base for objects whose properties can be copied from another object.
class TPersistent {
 public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  // Copies what this class understands of `source`. The base copies nothing;
  // a derived class decides which sources it accepts.
  virtual void Assign(const TPersistent* source);
};

enum TComponentStateFlag : std::uint8_t {
  csLoading = 1U << 0,
  csDesigning = 1U << 1,
};

// Base for components. An owned component is freed by its owner's destructor;
// a component freed earlier leaves its owner's list by itself.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }

  std::uint8_t ComponentState() const { return state_; }
  bool Designing() const { return (state_ & csDesigning) != 0; }
  bool Loading() const { return (state_ & csLoading) != 0; }

  // Sets or clears the designing flag (used by tests; no designer exists here).
  void SetDesigning(bool on);
  // Raises the loading flag while properties are restored.
  void BeginLoading();
  // Clears the loading flag and runs `Loaded`.
  void EndLoading();

 protected:
  // Called once loading has finished; the base does nothing.
  virtual void Loaded();

 private:
  void InsertComponent(TComponent* child);
  void RemoveComponent(TComponent* child);

  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::string name_;
  std::uint8_t state_ = 0;
};

}  // namespace tq4
