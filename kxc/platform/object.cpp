/*
 * Defines CObject's run-time class record and the base-class walk behind IsKindOf. Each record's
 * getter yields its base's record, and IsDerivedFrom follows that chain upward from the object's
 * own class.
 */
#include "kxc/platform/object.h"

// CObject has no base: its base-class getter answers null, which ends every walk.
CRuntimeClass* CObject::_GetBaseClass() { return nullptr; }

// Schema 0xFFFF marks the class as not serializable, which IsSerializable tests. CObject has no
// creation function.
const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)),
                                             0xFFFF, nullptr, &CObject::_GetBaseClass};

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    // The walk also ends at a record with no getter, so a record with a null getter counts as a
    // root.
    for (const CRuntimeClass* c = this; c != nullptr;
         c = c->m_pfnGetBaseClass ? c->m_pfnGetBaseClass() : nullptr) {
        if (c == pBaseClass) {
            return TRUE;
        }
    }
    return FALSE;
}

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

CObject::~CObject() noexcept(false) {}

void CObject::Serialize(CArchive&) {}

void CObject::AssertValid() const {}

void CObject::Dump(CDumpContext&) const {}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const {
    return GetRuntimeClass()->IsDerivedFrom(pClass);
}

BOOL CObject::IsSerializable() const { return GetRuntimeClass()->m_wSchema != 0xFFFF; }
