// The object model of the class library: TObject, TComponent with its owner
// tree, method pointers (TNotifyEvent) and the type information that lists a
// class's published properties.
#pragma once

#include <cstddef>
#include <vector>

#include "memory.h"
#include "types.h"

// Windows' macros of our names set aside up to end_windows_names.h, below
// everything this header includes.
#include "begin_windows_names.h"

class TObject;
class TComponent;

// A method pointer: a code pointer and the object it is bound to. A handler
// counts as set when its code pointer is set.
template <class... Args>
struct TMethod {
  using TCode = void (*)(void* Data, Args... args);
  TCode Code = nullptr;
  void* Data = nullptr;

  explicit operator bool() const { return Code != nullptr; }
  void operator()(Args... args) const { Code(Data, args...); }
  friend bool operator==(const TMethod& a, const TMethod& b) { return a.Code == b.Code && a.Data == b.Data; }

  // Binds a member function: TNotifyEvent::Of<&TForm1::Clicked>(this).
  template <auto Member, class T>
  static TMethod Of(T* Object) {
    TMethod m;
    m.Code = [](void* d, Args... args) { (static_cast<T*>(d)->*Member)(args...); };
    m.Data = Object;
    return m;
  }
};

using TNotifyEvent = TMethod<TObject*>;

// ---------------------------------------------------------------------------
// Type information for published properties, read by a form designer or the
// package host. Accessors go through plain function pointers so that the
// information is constant data.

enum class TTypeKind { tkString, tkInteger, tkMethod };

struct TPropInfo {
  const char* Name;
  const char* TypeName;  // "string", "Integer", "TNotifyEvent"
  TTypeKind Kind;
  bool HasDefault;  // a declared default (only for ordinal properties)
  Integer Default;
  bool Stored;
  AnsiString (*GetString)(const TObject*);
  void (*SetString)(TObject*, const AnsiString&);
  Integer (*GetInteger)(const TObject*);
  void (*SetInteger)(TObject*, Integer);
  TNotifyEvent (*GetMethod)(const TObject*);
  void (*SetMethod)(TObject*, TNotifyEvent);
};

struct TClassInfo;
using TComponentClass = const TClassInfo*;

struct TClassInfo {
  const char* ClassName;
  const char* UnitName;
  const TClassInfo* Parent;  // nullptr for the root
  const TPropInfo* Props;    // the properties this class itself publishes
  std::size_t PropCount;
  // The owner-taking virtual constructor; nullptr for classes that cannot be
  // created from a class reference.
  TComponent* (*Create)(TComponent* AOwner);
};

// Every published property of a class, inherited ones first, in declaration order.
std::vector<const TPropInfo*> GetPropList(const TClassInfo* Class);
const TPropInfo* GetPropInfo(const TClassInfo* Class, const AnsiString& Name);
bool InheritsFrom(const TClassInfo* Class, const TClassInfo* Ancestor);

// ---------------------------------------------------------------------------

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  // The virtual destructor of the root class: Destroy.
  virtual ~TObject();

  // An object's block comes from the class library's memory manager: the
  // module that releases it (the one whose destructor runs) need not be the
  // one that made it.
  static void* operator new(std::size_t Size) { return GetMem(Size); }
  static void operator delete(void* P) noexcept { FreeMem(P); }

  static const TClassInfo ClassInfoData;
  virtual const TClassInfo* ClassType() const { return &ClassInfoData; }
  AnsiString ClassName() const { return ClassType()->ClassName; }
};

class TComponent : public TObject {
 public:
  // The owner-taking virtual constructor. An owner destroys what it owns.
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  static const TClassInfo ClassInfoData;
  const TClassInfo* ClassType() const override { return &ClassInfoData; }

  TComponent* GetOwner() const { return FOwner; }
  int GetComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* GetComponent(int Index) const { return FComponents.at(static_cast<std::size_t>(Index)); }
  TComponent* FindComponent(const AnsiString& AName) const;

  // Published: Name and Tag.
  const AnsiString& GetName() const { return FName; }
  void SetName(const AnsiString& Value) { FName = Value; }
  Integer GetTag() const { return FTag; }
  void SetTag(Integer Value) { FTag = Value; }

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  void DestroyComponents();

 protected:
  // The base destruction: destroys the owned components and leaves the owner.
  // A descendant whose destructor must run steps after the base destruction
  // calls this first; the base destructor then has nothing left to do.
  void DestroyBase();

 private:
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  AnsiString FName;
  Integer FTag = 0;
  bool FBaseDestroyed = false;
};

#include "end_windows_names.h"
