/*
 * Gives classes a chain of records through which published properties are found by name, and
 * components a tree of ownership. A property is read or written through plain functions that cast
 * the object to its component class. Ownership is recorded twice, in the owner's list and in the
 * component's FOwner, so insertion and removal update both.
 */
#include "platform/classes.h"

#include <algorithm>

TObject::~TObject() = default;

const TClassInfo TObject::ClassInfoData = {"TObject", "System", nullptr, nullptr, 0, nullptr};

namespace {

// The casts are unchecked: the object must really be a TComponent.
AnsiString GetName(const TObject* o) { return static_cast<const TComponent*>(o)->GetName(); }
void SetName(TObject* o, const AnsiString& v) { static_cast<TComponent*>(o)->SetName(v); }
Integer GetTag(const TObject* o) { return static_cast<const TComponent*>(o)->GetTag(); }
void SetTag(TObject* o, Integer v) { static_cast<TComponent*>(o)->SetTag(v); }

const TPropInfo ComponentProps[] = {
    {"Name", "TComponentName", TTypeKind::tkString, false, 0, true, GetName, SetName, nullptr, nullptr, nullptr,
     nullptr},
    {"Tag", "Integer", TTypeKind::tkInteger, true, 0, true, nullptr, nullptr, GetTag, SetTag, nullptr, nullptr},
};

}  // namespace

// The 2 is the length of ComponentProps and bounds the loop in GetPropList, so it must change with
// the table.
const TClassInfo TComponent::ClassInfoData = {"TComponent",   "Classes", &TObject::ClassInfoData,
                                              ComponentProps, 2,         nullptr};

std::vector<const TPropInfo*> GetPropList(const TClassInfo* Class) {
  std::vector<const TClassInfo*> chain;
  for (const TClassInfo* c = Class; c != nullptr; c = c->Parent) chain.push_back(c);
  std::vector<const TPropInfo*> list;
  // Walking the chain backwards puts ancestors' properties first, so GetPropInfo returns an
  // ancestor's entry when a descendant repeats the name.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (std::size_t i = 0; i < (*it)->PropCount; ++i) list.push_back(&(*it)->Props[i]);
  return list;
}

const TPropInfo* GetPropInfo(const TClassInfo* Class, const AnsiString& Name) {
  for (const TPropInfo* p : GetPropList(Class))
    if (Name == p->Name) return p;
  return nullptr;
}

bool InheritsFrom(const TClassInfo* Class, const TClassInfo* Ancestor) {
  for (const TClassInfo* c = Class; c != nullptr; c = c->Parent)
    if (c == Ancestor) return true;
  return false;
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() { DestroyBase(); }

void TComponent::DestroyBase() {
  // The flag makes a repeated call harmless, so the destructor can follow an earlier explicit one.
  if (FBaseDestroyed) return;
  FBaseDestroyed = true;
  DestroyComponents();
  // This shortens the list that the owner's DestroyComponents loops on; otherwise it would delete
  // the same pointer again.
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* AComponent) {
  // A component on two lists would be deleted twice.
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  AComponent->FOwner = this;
  FComponents.push_back(AComponent);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (it != FComponents.end()) FComponents.erase(it);
  AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
  // Last in, first out, as the class library does; each one leaves the list
  // itself when it is destroyed.
  while (!FComponents.empty()) delete FComponents.back();
}

TComponent* TComponent::FindComponent(const AnsiString& AName) const {
  // Unnamed components have empty names, so an empty AName must match nothing. Only direct
  // children are searched.
  for (TComponent* c : FComponents)
    if (!AName.empty() && c->GetName() == AName) return c;
  return nullptr;
}
