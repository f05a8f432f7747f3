/*
 * Checks the runtime class records that DECLARE_DYNAMIC and IMPLEMENT_DYNAMIC attach to classes
 * built on CObject, and the CException type built on them. A two-level hierarchy, CCircle on
 * CShape, is declared here so IsKindOf can be seen walking from an object's own record through
 * each base up to CObject, whose base record is null. The exception tests check that Delete frees
 * only objects made with auto-delete on, and that ReportError goes to whatever reporter is
 * installed.
 */
#include "kxc/platform/object.h"

#include <gtest/gtest.h>

#include "kxc/platform/exception.h"

namespace {

class CShape : public CObject {
    DECLARE_DYNAMIC(CShape)
};
IMPLEMENT_DYNAMIC(CShape, CObject)

class CCircle : public CShape {
    DECLARE_DYNAMIC(CCircle)
};
IMPLEMENT_DYNAMIC(CCircle, CShape)

TEST(RuntimeClass, IsKindOfWalksTheBaseChain) {
    CCircle circle;
    const CObject& object = circle;
    EXPECT_STREQ(object.GetRuntimeClass()->m_lpszClassName, "CCircle");
    EXPECT_TRUE(object.IsKindOf(RUNTIME_CLASS(CCircle)));
    EXPECT_TRUE(object.IsKindOf(RUNTIME_CLASS(CShape)));
    EXPECT_TRUE(object.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(object.IsKindOf(RUNTIME_CLASS(CException)));

    CShape shape;
    EXPECT_FALSE(shape.IsKindOf(RUNTIME_CLASS(CCircle)));
    EXPECT_EQ(CCircle::_GetBaseClass(), RUNTIME_CLASS(CShape));
    EXPECT_EQ(CObject::_GetBaseClass(), nullptr);
}

TEST(Exception, DeleteFreesOnlyAutoDeleteObjects) {
    CException* thrown = new CException;
    try {
        throw thrown;
    } catch (CException* e) {
        EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CException)));
        char text[8] = "junk";
        EXPECT_FALSE(e->GetErrorMessage(text, sizeof text));
        EXPECT_STREQ(text, "");
        e->Delete();  // freed: ASan would report a leak otherwise
    }
    CException member(FALSE);
    member.Delete();  // must not free a non-heap object
    EXPECT_FALSE(member.m_bAutoDelete);
}

TEST(Exception, ReportErrorGoesToTheReplaceableReporter) {
    std::string seen;
    CException::SetErrorReporter([&](const char* text) { seen = text; });
    CException(FALSE).ReportError();
    // The reporter is removed here because the lambda refers to the local seen, which no longer
    // exists once this test returns.
    CException::SetErrorReporter(nullptr);
    EXPECT_EQ(seen, "An unknown error has occurred.");
}

}  // namespace
