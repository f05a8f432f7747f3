/*
 * Each destructor frees the held pointer unless Release cleared it first.
 */
#include "kxc/util/holders.h"

#include <new>

CPtrHolder::~CPtrHolder() {
    if (m_p != nullptr) {
        ::operator delete(m_p);
    }
}

CObHolder::~CObHolder() { delete m_pOb; }
