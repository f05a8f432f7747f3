#include "kxc/client/zt_client_table_base.h"

// Out of line so that the table interface's virtual table lives in the library once.
CZTClientTableBase::CZTClientTableBase() = default;

CZTClientTableBase::~CZTClientTableBase() noexcept(false) = default;
