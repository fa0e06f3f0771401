/* The product pages' tests: a products list built from a media configuration
   (with its installed state in a real non-RPM database) in a session handed
   to the engine, and pages placed in a wizard as the installer shows them. */
#ifndef RASK_PRODUCTS_PAGE_FIXTURE_H
#define RASK_PRODUCTS_PAGE_FIXTURE_H

#include <QStyleFactory>

#include <string>

#include "controls_fixture.h"
#include "product_fixture.h"

namespace guitest {

struct ProductsPage : producttest::ProductTest {
    void SetUp() override
    {
        ProductTest::SetUp();
        engine.init(s, 0, nullptr);
        if (QStyle *style = QStyleFactory::create(qs("Windows")))
            QApplication::setStyle(style);
        set("RASK_INSTALL_DIR", dir.file("opt"));
        set("INSTALL_MODE", "NONRPM");
        set("tool_selection_header_lbl_components", "Products and components");
        set("tool_selection_header_lbl_size", "Size");
        set("summary_inst_loc", "Install location");
        set("summary_components", "Products and components");
        set("summary_inst_mode", "Install mode");
        set("tool_selection_space_req", "Space required:");
        set("tool_selection_download_space_req", "Download size:");
        set("tsd_hide_summary_text", "The whole suite is removed.");
    }

    /* The suite built in the mode given ("install", "modify", "repair",
       "uninstall"), renumbered as the installer does before it shows the
       list. */
    void suite(const std::string &mode, const std::string &items)
    {
        set("RASK_MODE", mode);
        ASSERT_EQ(0, build_suite(items));
        ASSERT_EQ(0, rask_reindex_products_list(s));
    }

    /* A page holding one object of the type, in document order after a
       label. */
    template <class Object> Object *object(ZEDialog *page)
    {
        for (ZEControl *control : *page->controls())
            if (auto *found = dynamic_cast<Object *>(control))
                return found;
        ADD_FAILURE() << "no object on the page";
        return nullptr;
    }
};

} // namespace guitest

#endif
