#include "kxc/util/unique_bank.h"

namespace {

// A prime well above the expected number of names, so chains stay short.
constexpr UINT kBuckets = 43219;

}  // namespace

CUniqueBank* CUniqueBank::pThis = nullptr;

CUniqueBank::CUniqueBank() : m_mapData(10) {
    m_mapData.InitHashTable(kBuckets);
    pThis = this;
}

CUniqueBank::~CUniqueBank() noexcept(false) { pThis = nullptr; }

void CUniqueBank::SetOriginalData(char const* name, void* data) {
    // Remove first, so the entry is new and goes to the head of its chain.
    m_mapData.RemoveKey(name);
    CEntry& entry = m_mapData[name];
    entry.pData = data;
    entry.nRefCount = 0;
}

void* CUniqueBank::GetOriginalData(char const* name) { return m_mapData[name].pData; }

void* CUniqueBank::GetSign(char const* name) { return GetOriginalData(name); }

void* CUniqueBank::GetOriginalData_fromSign(void* sign) { return sign; }

bool CUniqueBank::GetIndexKey(void* sign, CString& name) {
    POSITION pos = m_mapData.GetStartPosition();
    while (pos != nullptr) {
        CString key;
        CEntry entry;
        m_mapData.GetNextAssoc(pos, key, entry);
        if (entry.pData == sign) {
            name = key;
            return true;
        }
    }
    return false;
}

int CUniqueBank::AddRef(void* sign) { return CountOn(sign, 1); }

int CUniqueBank::DelRef(void* sign) { return CountOn(sign, -1); }

void CUniqueBank::RemoveOriginalData(void* sign) { m_mapData.RemoveKey(NameOfSign(sign)); }

CString CUniqueBank::NameOfSign(void* sign) {
    CString name;  // stays empty for an unknown sign
    GetIndexKey(sign, name);
    return name;
}

int CUniqueBank::CountOn(void* sign, int nDelta) {
    return m_mapData[NameOfSign(sign)].nRefCount += nDelta;
}
