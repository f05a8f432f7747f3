#ifndef KXC_PLATFORM_OBJECT_H_
#define KXC_PLATFORM_OBJECT_H_

// CObject and run-time class records: the root of most library classes.
//
// Every CObject-derived class keeps the five virtual slots of CObject first, in this
// order: GetRuntimeClass, the destructor, Serialize, AssertValid, Dump. A class that
// declares run-time class information (DECLARE_DYNAMIC / IMPLEMENT_DYNAMIC) gets a static
// record `class<Name>`, a static `_GetBaseClass()` and an override of GetRuntimeClass, so
// that IsKindOf can walk from any object to its bases.
//
// The destructor is declared noexcept(false): one library class reports misuse by
// throwing from its destructor, which C++ allows only when every base allows it.
//
// Thread safety: run-time class records are immutable and may be read from any thread.
// An object is as safe as its derived class says.

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

class CArchive;
class CDumpContext;
class CObject;

// The record of one class with run-time class information. Records are static objects
// built at load; they are never copied or freed.
struct KXC_API CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;
    CObject* (*m_pfnCreateObject)();
    CRuntimeClass* (*m_pfnGetBaseClass)();

    // True when this class is `pBaseClass` or derives from it.
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

class KXC_API CObject {
public:
    virtual CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() noexcept(false);
    // Default: does nothing. The library never archives its own objects.
    virtual void Serialize(CArchive& ar);
    // Default: does nothing.
    virtual void AssertValid() const;
    // Default: writes nothing.
    virtual void Dump(CDumpContext& dc) const;

    BOOL IsKindOf(const CRuntimeClass* pClass) const;
    BOOL IsSerializable() const;

    static const CRuntimeClass classCObject;
    static CRuntimeClass* _GetBaseClass();

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

// The record of a class, by name: RUNTIME_CLASS(CKXException).
#define RUNTIME_CLASS(class_name) \
    (const_cast<CRuntimeClass*>(&class_name::class##class_name))

// Inside a class body: declares the run-time class record and the GetRuntimeClass override.
#define DECLARE_DYNAMIC(class_name)                      \
public:                                                  \
    static const CRuntimeClass class##class_name;        \
    static CRuntimeClass* _GetBaseClass();               \
    CRuntimeClass* GetRuntimeClass() const override;

// In one source file: defines what DECLARE_DYNAMIC declared.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                  \
    CRuntimeClass* class_name::_GetBaseClass() { return RUNTIME_CLASS(base_class_name); } \
    const CRuntimeClass class_name::class##class_name = {                               \
        #class_name, static_cast<int>(sizeof(class_name)), 0xFFFF, nullptr,             \
        &class_name::_GetBaseClass};                                                    \
    CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#endif  // KXC_PLATFORM_OBJECT_H_
