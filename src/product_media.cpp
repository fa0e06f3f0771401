/* The products list built from the package's media configuration, what of
   it is installed already, and the install folder and method that follow. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "commandline.h"
#include "condition.h"
#include "configuration.h"
#include "download.h"
#include "env.h"
#include "log.h"
#include "nonrpm_provider.h"
#include "product.h"
#include "rask_install.h"
#include "rask.h"
#include "rpm_provider.h"
#include "seq.h"
#include "session.h"
#include "silent.h"
#include "store.h"
#include "utils.h"

namespace {

const char *const kRpmTags[] = {"NAME", "SUMMARY", "VERSION", "RELEASE", "ARCH", "INSTPREFIXES"};

/* Text of all elements of one document together, entity references
   included: a few nested entities cannot make it grow without end. */
const size_t kTextBudget = 64u << 20;

/* What check_component reads of the machine and the properties, read once
   for a whole document. */
struct platform_facts {
    bool accept_all = false;
    const char *token = "KA32";
};

platform_facts platform_facts_of(session_t *session)
{
    platform_facts f;
    f.accept_all = env_exists(session, "SHARED_INSTALL") || get_rask_mode(session) == 1;
    char *machine = get_arch();
    f.token = strcmp(machine, "ka64") == 0 ? "KA64" : strcmp(machine, "x86_64") == 0 ? "KORVA64" : "KA32";
    free(machine);
    return f;
}

bool record_belongs(session_t *session, const component_t *record, const platform_facts &f)
{
    if (!record)
        return false;
    if (f.accept_all)
        return true;
    bool grouped_pass = record->arch_group && strcmp(f.token, "KA32") != 0;
    if (!grouped_pass &&
        (!record->platform || (!strstr(record->platform, "ALL") && !strstr(record->platform, f.token))))
        return false;
    return !record->condition || cond_is_true(record->condition, session) == 1;
}

/* A media configuration that cannot be used; what is wrong is in the text. */
struct bad_media {
    std::string what;
};

class media_reader {
  public:
    media_reader(session_t *session, std::string name)
        : s_(session), name_(std::move(name)), platform_(platform_facts_of(session))
    {
    }

    /* The products list of the document (sorted, with its sentinel). */
    product_t *read(xmlDoc *doc);

  private:
    bool is(const xmlNode *n, const char *name) const
    {
        return n->type == XML_ELEMENT_NODE && strcmp((const char *)n->name, name) == 0;
    }
    std::string text(xmlNode *n);
    void gather(xmlDoc *doc, xmlNode *first, std::string &out, int depth);
    const char *attribute(xmlNode *n, const char *name, std::string &value);
    char *copy(const std::string &value);
    void set(char *&field, const std::string &value);
    std::string expanded(xmlNode *n) { return product_expand(s_, text(n)); }
    void read_record(xmlNode *element, component_t &record, bool product);
    void read_layers(xmlNode *element, env_t *layers);
    [[noreturn]] void fail(const xmlNode *n, const std::string &what)
    {
        /* text from an entity has no line of its own: the element's */
        long line = n ? xmlGetLineNo(n) : 0;
        if (line <= 0 && element_)
            line = xmlGetLineNo(element_);
        throw bad_media{name_ + ": line " + std::to_string(line) + ": " + what};
    }

    session_t *s_;
    std::string name_;
    platform_facts platform_;
    size_t spent_ = 0;
    const xmlNode *element_ = nullptr; /* whose text is being read */
};

void media_reader::gather(xmlDoc *doc, xmlNode *first, std::string &out, int depth)
{
    if (depth > 64)
        fail(first, "entity references nest too deeply");
    for (xmlNode *n = first; n; n = n->next) {
        switch (n->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (n->content) {
                size_t len = strlen((const char *)n->content);
                spent_ += len;
                if (spent_ > kTextBudget)
                    fail(n, "the text of the document is larger than 64 MiB");
                out.append((const char *)n->content, len);
            }
            break;
        case XML_ELEMENT_NODE:
            gather(doc, n->children, out, depth + 1);
            break;
        case XML_ENTITY_REF_NODE: {
            xmlEntity *entity = xmlGetDocEntity(doc, n->name);
            if (entity)
                gather(doc, entity->children, out, depth + 1);
            break;
        }
        default:
            break;
        }
    }
}

std::string media_reader::text(xmlNode *n)
{
    element_ = n;
    std::string out;
    gather(n->doc, n->children, out, 0);
    return out;
}

const char *media_reader::attribute(xmlNode *n, const char *name, std::string &value)
{
    for (xmlAttr *a = n->properties; a; a = a->next) {
        if (a->type == XML_ATTRIBUTE_NODE && !a->ns && strcmp((const char *)a->name, name) == 0) {
            element_ = n;
            value.clear();
            gather(n->doc, a->children, value, 0);
            return value.c_str();
        }
    }
    return nullptr;
}

char *media_reader::copy(const std::string &value)
{
    char *out = strdup(value.c_str());
    if (!out)
        throw std::bad_alloc();
    return out;
}

void media_reader::set(char *&field, const std::string &value)
{
    /* the last of repeated elements wins */
    free(field);
    field = copy(value);
}

void media_reader::read_layers(xmlNode *element, env_t *layers)
{
    for (xmlNode *layer = element->children; layer; layer = layer->next) {
        if (layer->type != XML_ELEMENT_NODE)
            continue;
        /* the head record becomes the entry's value: it is filled here and
           copied, and its list knows no pointer back to this copy (the
           index is made with the first entry, and then ends at an entry) */
        env_t head = {};
        try {
            for (xmlNode *e = layer->children; e; e = e->next) {
                if (e->type != XML_ELEMENT_NODE)
                    continue;
                std::string value = text(e);
                env_set_internal(s_, &head, (const char *)e->name, value.c_str(), (int)value.size());
            }
        } catch (...) {
            env_free(&head);
            throw;
        }
        env_set_internal(s_, layers, (const char *)layer->name, reinterpret_cast<const char *>(&head),
                         (int)sizeof(env_t));
    }
}

void media_reader::read_record(xmlNode *element, component_t &r, bool product)
{
    std::string value;
    const char *id = attribute(element, "id", value);
    if (!id)
        fail(element, std::string(product ? "Product" : "Component") + " without an id attribute");
    r.id = r.dyn_id = r.dep_id = product_number(id);
    char **texts[] = {&r.depend, &r.condition, &r.platform, &r.zarn};
    const char *names[] = {"depend", "condition", "platform", "zarn"};
    for (size_t i = 0; i < 4; ++i)
        if (attribute(element, names[i], value))
            *texts[i] = copy(value);
    if (attribute(element, "mandatory", value))
        r.mandatory = product_number(value.c_str());
    if (attribute(element, "invisible", value))
        r.invisible = product_number(value.c_str());
    if (!product && attribute(element, "core", value))
        r.core = product_number(value.c_str());
    env_init_custom(&r.layers);
    struct expanded_field {
        const char *element;
        char *component_t::*field;
        bool expand;
        bool components_only;
        bool products_only;
    };
    static const expanded_field kFields[] = {
        {"Name", &component_t::name, true, false, false},
        {"Description", &component_t::description, true, false, false},
        {"ArchGroup", &component_t::arch_group, true, true, false},
        {"Installer", &component_t::installer, false, false, false},
        {"Uninstaller", &component_t::uninstaller, false, false, false},
        {"RPMProductCode", &component_t::rpm_product_code, true, false, false},
        {"RPMProductRelease", &component_t::rpm_product_release, true, false, false},
        {"RPMProductArch", &component_t::rpm_product_arch, true, false, false},
        {"RPMFileDir", &component_t::rpm_file_dir, true, false, false},
        {"NONRPMProductCode", &component_t::nonrpm_product_code, true, false, false},
        {"Version", &component_t::version, true, false, false},
        {"InstallSubdir", &component_t::install_subdir, true, false, true},
        {"Abbr", &component_t::abbr, true, false, false},
        {"SilentCFGTemplate", &component_t::silent_cfg_template, true, false, false},
    };
    for (xmlNode *n = element->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        bool known = false;
        for (const expanded_field &f : kFields) {
            if (!is(n, f.element) || (f.components_only && product) || (f.products_only && !product))
                continue;
            set(r.*(f.field), f.expand ? expanded(n) : text(n));
            known = true;
        }
        if (known)
            continue;
        if (is(n, "Data")) {
            r.data = product_number(expanded(n).c_str());
        } else if (is(n, "Selected")) {
            r.selected = product_number(text(n).c_str());
            print_log("rask_init_products_list: %s", r.selected ? "selected" : "not selected");
        } else if (is(n, "Layers")) {
            read_layers(n, &r.layers);
        }
    }
}

product_t *media_reader::read(xmlDoc *doc)
{
    xmlNode *root = xmlDocGetRootElement(doc);
    if (!root)
        fail(nullptr, "the document has no root element");
    auto *products = static_cast<product_t *>(calloc(1, sizeof(product_t)));
    if (!products) {
        error("rask_init_products_list: products_list allocation failed");
        throw std::bad_alloc();
    }
    /* what is being read owns its texts until a list takes them */
    product_t product = {};
    component_t component = {};
    component_t *components = nullptr;
    bool product_live = false, component_live = false;
    try {
        bool gui = env_has_value(s_, "gui");
        for (xmlNode *n = root->children; n; n = n->next) {
            if (is(n, "Name")) {
                std::string name = expanded(n);
                if (!gui) {
                    char *flat = remove_newlines(name.c_str());
                    if (flat)
                        name = flat;
                    free(flat);
                }
                env_set_string(s_, "SUITE_NAME", name.c_str());
            } else if (is(n, "Description")) {
                env_set_string(s_, "SUITE_DESCRIPTION", expanded(n).c_str());
            } else if (is(n, "GUID")) {
                env_set_string(s_, "SUITE_GUID", expanded(n).c_str());
            } else if (is(n, "Zarn")) {
                env_set_string(s_, "SUITE_ZARN", expanded(n).c_str());
            } else if (is(n, "Product")) {
                product = {};
                product_live = true;
                read_record(n, *reinterpret_cast<component_t *>(&product), true);
                components = static_cast<component_t *>(calloc(1, sizeof(component_t)));
                if (!components) {
                    error("rask_init_products_list: comp_list allocation failed");
                    throw std::bad_alloc();
                }
                for (xmlNode *c = n->children; c; c = c->next) {
                    if (!is(c, "Component"))
                        continue;
                    component = {};
                    component_live = true;
                    read_record(c, component, false);
                    component.owner = nullptr;
                    if (!record_belongs(s_, &component, platform_)) {
                        product_record_release(&component);
                    } else if (!add_component(&components, &component)) {
                        error("rask_init_products_list: sub_comp allocation failed");
                        throw std::bad_alloc();
                    }
                    component_live = false;
                }
                product_sort_owned(&components);
                if (!record_belongs(s_, reinterpret_cast<component_t *>(&product), platform_)) {
                    /* dropped with all its components */
                    product_components_release(components);
                    product_record_release(reinterpret_cast<component_t *>(&product));
                } else if (!add_product(&products, &product, components)) {
                    error("rask_init_products_list: comp allocation failed");
                    throw std::bad_alloc();
                } else {
                    /* the product holds a copy of the first node */
                    free(components);
                }
                components = nullptr;
                product_live = false;
            }
        }
        product_sort_owned(&products);
    } catch (...) {
        if (component_live)
            product_record_release(&component);
        product_components_release(components);
        if (product_live)
            product_record_release(reinterpret_cast<component_t *>(&product));
        product_list_release(products);
        throw;
    }
    return products;
}

/* The document: the entry of _internal_ of that name, else the file. */
bool media_content(session_t *session, const std::string &name, std::string &content)
{
    char *data = nullptr;
    int length = 0;
    int rc = store_file_get_content(&session->cab, "_internal_", name.c_str(), &data, &length, nullptr);
    if (rc >= 0) {
        content.assign(data, (size_t)length);
        free(data);
        return true;
    }
    if (rc != -2) {
        error("rask_init_products_list: can't read _korvanal_::%s", name.c_str());
        return false;
    }
    /* it names the packages root installs */
    std::string untrusted = utils_untrusted_by_root("the media file", name);
    if (!untrusted.empty()) {
        error("rask_init_products_list: %s", untrusted.c_str());
        seq_fail_run(session, "Error: " + untrusted);
        return false;
    }
    // trust: the media file, checked just above
    FILE *f = fopen(name.c_str(), "rb");
    if (!f) {
        error("rask_init_products_list: can not open file %s", name.c_str());
        error("rask_init_products_list: %s: %s", name.c_str(), strerror(errno));
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        content.append(buffer, n);
        if (content.size() > (size_t)INT_MAX)
            break;
    }
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed || content.empty() || content.size() > (size_t)INT_MAX) {
        error("rask_init_products_list: can not read content of the %s", name.c_str());
        return false;
    }
    return true;
}

/* Level count of a subdirectory text ("/a/b" has 2). */
int levels_of(const std::string &subdir)
{
    if (subdir.empty())
        return 0;
    if (subdir.size() <= 2)
        return 1;
    int n = 1;
    for (size_t i = 1; i + 1 < subdir.size(); ++i)
        n += subdir[i] == '/';
    return n;
}

const char *const kRecordsRefused = "RASK_RECORDS_REFUSED";
/* the refusal of a modify, repair or uninstall of a folder that holds
   nothing of the suite, told when the run would change something: the
   console and the pages may yet be given another folder */
const char *const kSuiteAbsent = "RASK_SUITE_ABSENT";

bool refuse_run(session_t *session, const std::string &line)
{
    product_refuse_changes(session, line);
    return false;
}

bool same_folder(const std::string &a, const std::string &b)
{
    return utils_same_folder(a, b);
}

/* Who names one of keys for this run, and the value: the command line,
   else the answer file, else the package (a user's word goes before the
   package's); "" when none does. */
std::string named_by(std::initializer_list<const char *> keys, std::string *value)
{
    struct source {
        const char *who;
        bool (*get)(const char *, std::string *);
    } const sources[] = {{"the command line", commandline_value},
                         {"the answer file", silent_value},
                         {"the package", configuration_package_value}};
    for (const source &s : sources)
        for (const char *key : keys)
            if (s.get(key, value) && !value->empty())
                return s.who;
    return "";
}

/* The records of the suite in RASK_INSTALL_DIR (uninstall.ini), in every
   mode: a folder that holds them is installed into, changed and removed
   only through the route and the database they name, so one folder never
   has two. What the run was not given is taken from them; a route or a
   database that the run is given otherwise (named_by) refuses the run
   (status 2, one line naming the recorded ones). With committed, the run has
   chosen its route and database already (the folder it was moved to): any
   other one there refuses it. settings_read gets the folder read; true in
   *db_taken when the run now uses the database folder the records name.
   false when the run is refused. */
bool take_install_records(session_t *session, bool committed, std::string &settings_read, bool *db_taken)
{
    std::string dir = env_string(session, "RASK_INSTALL_DIR");
    if (dir.empty())
        return true;
    for (const char *key : {"UNINSTALL_INI_INSTALL_MODE", "UNINSTALL_INI_NONRPM_DB_DIR"})
        env_remove(session, key);
    int loaded = rask_load_uninstall_ini(session);
    if (loaded == -2) {
        /* records another user could have written name nothing root may use */
        return refuse_run(session, "Error: " + env_string(session, "RASK_RECORDS_UNTRUSTED"));
    }
    if (loaded != 0)
        return true;
    settings_read = dir;
    const std::string ini = dir + "/uninstall/uninstall.ini";
    std::string route = env_string(session, "UNINSTALL_INI_INSTALL_MODE");
    if (route != "RPM" && route != "NONRPM") {
        print_log("rask_init_products_list: %s records no route (INSTALL_MODE=%s)", ini.c_str(), route.c_str());
        return true;
    }
    /* records without a database folder were written by a run on the
       default one */
    std::string db = env_string(session, "UNINSTALL_INI_NONRPM_DB_DIR");
    if (db.empty())
        db = nonrpm_default_db_dir(session);
    const std::string recorded = "INSTALL_MODE=" + route + (route == "NONRPM" ? " and NONRPM_DB_DIR=" + db : "");
    auto refuse = [&](const std::string &other) {
        return refuse_run(session, "Error: the suite in " + dir + " is recorded with " + recorded + " (" + ini +
                                       "); " + other +
                                       ": run the installer again with the recorded ones, or without naming them");
    };

    std::string given;
    std::string run_route = env_string(session, "INSTALL_MODE");
    if (committed) {
        if (run_route != route)
            return refuse("this run found the suite's components through INSTALL_MODE=" + run_route);
    } else if (std::string who = named_by({"INSTALL_MODE"}, &given); !who.empty() && given != route) {
        return refuse(who + " names INSTALL_MODE=" + given);
    } else if (run_route != route) {
        if (!run_route.empty())
            print_log("rask_init_products_list: INSTALL_MODE=%s replaces %s: the install recorded it", route.c_str(),
                      run_route.c_str());
        else
            print_log("rask_init_products_list: INSTALL_MODE=%s as the install recorded it", route.c_str());
        env_set_string(session, "INSTALL_MODE", route.c_str());
    }
    if (route != "NONRPM")
        return true;

    std::string run_db = nonrpm_db_dir_quiet(session);
    if (committed) {
        if (!same_folder(run_db, db))
            return refuse("this run found the suite's components in NONRPM_DB_DIR=" + run_db);
        return true;
    }
    std::string who = named_by({"nonrpm_db_dir", "NONRPM_DB_DIR"}, &given);
    if (!who.empty() && !same_folder(given, db))
        return refuse(who + " names NONRPM_DB_DIR=" + given);
    if (same_folder(run_db, db))
        return true;
    print_log("rask_init_products_list: NONRPM_DB_DIR=%s as the install recorded it (not %s)", db.c_str(),
              run_db.c_str());
    env_remove(session, "nonrpm_db_dir");
    env_set_string(session, "NONRPM_DB_DIR", db.c_str());
    *db_taken = true;
    return true;
}

/* The install method: INSTALL_MODE as given or recorded, else root and rpm
   decide. True for RPM. */
bool choose_install_method(session_t *session, bool root)
{
    bool given = false;
    std::string method = env_string(session, "INSTALL_MODE", &given);
    if (!given) {
        method = root ? "RPM" : "NONRPM";
        if (env_string(session, "IS_RPM") == "no")
            method = "NONRPM";
        /* nothing records a route: a run told where the non-RPM database
           is looks there, not in rpm's */
        std::string db;
        std::string who = named_by({"nonrpm_db_dir", "NONRPM_DB_DIR"}, &db);
        if (method == "RPM" && (who == "the command line" || who == "the answer file")) {
            print_log("rask_init_products_list: INSTALL_MODE=NONRPM: %s names the non-RPM database folder %s",
                      who.c_str(), db.c_str());
            method = "NONRPM";
        }
        env_set_string(session, "INSTALL_MODE", method.c_str());
    }
    bool rpm = method == "RPM";
    print_log("rask_init_products_list: rpm_installation_mode = %d", rpm ? 1 : 0);
    return rpm;
}

/* The folder the installed package went to, or "" when unknown (a
   damaged record's line names no folder the run may follow). */
std::string peer_dir(session_t *session, bool rpm, const component_t *c)
{
    if (!c->nonrpm_product_code)
        return "";
    if (rpm) {
        rpm_item_t *item = get_rpm_item_by_name(session, c->nonrpm_product_code);
        const char *prefix = item ? rpm_get_tag(item, "INSTPREFIXES") : nullptr;
        return prefix ? prefix : "";
    }
    nonrpm_item_t *item = get_nonrpm_item_by_name(session, c->nonrpm_product_code);
    return item && item->dir && item->list && !nonrpm_line_damaged(session, item->list) ? item->dir : "";
}

/* Whether folder, or a folder above it, holds the suite's records (its
   marker, or but with marker_only uninstall.ini): the suite is where they
   are. */
bool suite_records_hold(session_t *session, const std::string &folder, bool marker_only = false)
{
    std::string guid = env_string(session, "SUITE_GUID");
    bool named = !guid.empty() && guid.find('/') == std::string::npos && guid != "." && guid != "..";
    for (std::string at = utils_resolved_path(folder); !at.empty() && at[0] == '/';) {
        std::string records = (at == "/" ? std::string() : at) + "/uninstall/";
        if ((named && is_file((records + "markers/" + guid).c_str())) ||
            (!marker_only && is_file((records + "uninstall.ini").c_str())))
            return true;
        if (at == "/")
            break;
        size_t slash = at.rfind('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
    return false;
}

} // namespace

bool product_suite_marked(session_t *session, const std::string &folder)
{
    return suite_records_hold(session, folder, true);
}

std::string product_other_copy(session_t *session, const component_t *c)
{
    std::string where = peer_dir(session, true, c);
    /* a folder that is gone holds no copy to keep: it is the suite's,
       moved away, and the removal says where its records point */
    struct stat st;
    if (where.empty() || stat(where.c_str(), &st) != 0 || suite_records_hold(session, where))
        return "";
    std::string package = product_text(c->nonrpm_product_code);
    if (package.size() > 4 && package.compare(package.size() - 4, 4, ".rpm") == 0)
        package.resize(package.size() - 4);
    std::string line = package + " is installed in " + where + ", not in " +
                       product_expand(session, rask_component_folder(session, c)) + ": that copy is left as it is";
    /* a warning (the copy stays, the run goes on), told once a run
       however often the list is built: by the package and its folder */
    std::string told = env_string(session, "RASK_OTHER_COPIES_TOLD");
    std::string key = "\n" + package + " " + where + "\n";
    if (told.find(key) == std::string::npos) {
        seq_warn_run(session, "Warning: " + line);
        env_set_string(session, "RASK_OTHER_COPIES_TOLD", (told + key).c_str());
    }
    return line;
}

namespace {

/* 1 when installed; 2 when records of it are there that a stopped run
   left (see nonrpm_counts_as_installed); else 0. held: what the database
   holds as installed, an instance of the package (a stopped install's
   record is none), as the install records name it. */
int installed(session_t *session, bool rpm, const component_t *r, bool held = false)
{
    if (rpm)
        return is_rpm_component_installed(session, r->rpm_product_code, r->version, r->rpm_product_release,
                                          r->rpm_product_arch) != 0 &&
               product_other_copy(session, r).empty();
    if (held)
        return r->nonrpm_product_code && nonrpm_holds_instance(session, r->nonrpm_product_code) ? 1 : 0;
    return is_nonrpm_component_installed(session, r->nonrpm_product_code);
}

/* The non-RPM database is read once, when there is one; again when the
   folder changed since an earlier step read it. */
void load_nonrpm_list(session_t *session, bool moved)
{
    /* the run holds the database it reads its plan from (the one the
       records name, when they name another), and a list read before it
       held it is read again */
    if (rask_route_is_nonrpm(session))
        nonrpm_hold_db(session);
    if (session->nonrpm.p && !moved && !nonrpm_list_stale(session))
        return;
    if (session->nonrpm.p)
        nonrpm_free_list(session);
    char *path = nonrpm_get_db_path(session);
    struct stat st;
    /* a database that cannot be looked at is read: its error stops the
       run, never taken for one that holds nothing */
    if (path && (lstat(path, &st) == 0 || errno != ENOENT))
        nonrpm_get_list(session);
    free(path);
}

} // namespace

int product_component_in_database(session_t *session, const component_t *c)
{
    bool rpm = !rask_route_is_nonrpm(session);
    const char *code = rpm ? c->rpm_product_code : c->nonrpm_product_code;
    if (!code || !*code)
        return -1;
    if (rpm) {
        rpm_forget_installed();
        get_rpm_info(session, code, kRpmTags, 6);
    } else {
        load_nonrpm_list(session, true);
    }
    return installed(session, rpm, c, true) ? 1 : 0;
}

std::unordered_set<const component_t *> product_components_in_database(session_t *session,
                                                                       const std::vector<component_t *> &items)
{
    std::unordered_set<const component_t *> held;
    bool rpm = !rask_route_is_nonrpm(session);
    /* read afresh, once: the run has changed the database */
    if (rpm)
        rpm_get_list(session);
    else
        load_nonrpm_list(session, true);
    for (component_t *c : items) {
        const char *code = rpm ? c->rpm_product_code : c->nonrpm_product_code;
        if (!code || !*code) {
            if (c->installed)
                held.insert(c);
            continue;
        }
        if (rpm)
            get_rpm_info(session, code, kRpmTags, 6);
        if (installed(session, rpm, c, true))
            held.insert(c);
    }
    return held;
}

namespace {

/* A suite that the run's route does not find may be on the RPM route:
   the rpm database holds the suite's packages in a folder that holds the
   suite's records. That folder, or "" (nothing found, or rpm could not
   tell: a machine without rpm, a database it cannot read).
   Every property it uses to find the folder is left as it was. */
std::string folder_on_the_rpm_route(session_t *session, product_t *products)
{
    const char *const kept[] = {"RASK_INSTALL_DIR", "RASK_INSTALL_DIR_DIRNAME", "SXS_PEER_DIR", "SXS_PEER_SUBDIR"};
    std::vector<std::pair<bool, std::string>> saved;
    for (const char *name : kept) {
        bool present = false;
        std::string value = env_string(session, name, &present);
        saved.emplace_back(present, value);
    }
    std::string found;
    FOR_PRODUCTS (p, products) {
        FOR_COMPONENTS (c, p) {
            if (!c->rpm_product_code || get_rpm_info(session, c->rpm_product_code, kRpmTags, 6) != 0)
                continue;
            const std::string dir = peer_dir(session, true, c);
            if (dir.empty())
                continue;
            env_set_string(session, "SXS_PEER_DIR", dir.c_str());
            env_set_string(session, "SXS_PEER_SUBDIR", product_text(p->install_subdir));
            set_rask_install_dir_and_dirname(session);
            const std::string folder = env_string(session, "RASK_INSTALL_DIR");
            if (!folder.empty() && suite_records_hold(session, folder)) {
                found = folder;
                break;
            }
        }
        if (!found.empty())
            break;
    }
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].first)
            env_set_string(session, kept[i], saved[i].second.c_str());
        else
            env_remove(session, kept[i]);
    }
    set_rask_install_dir_and_dirname(session);
    return found;
}

/* Reads the products list. When elsewhere is given and a root run whose
   route nothing chose finds nothing of the suite on the non-RPM route, it
   gets the folder where the rpm database holds the suite with its records
   (folder_on_the_rpm_route), or stays empty. */
int init_products_list(session_t *session, std::string *elsewhere)
{
    if (!session) {
        error("rask_init_products_list: session parameter is NULL");
        return -1;
    }
    int mode = get_rask_mode(session);
    std::string root_text = product_expand(session, product_expand(session, "${IS_ROOT}"));
    print_log("rask_init_products_list: IS_ROOT=%s", root_text.c_str());
    bool root = root_text == "yes";
    /* the loops take every value but "NONRPM" for the rpm route: a typo
       would install into the machine's rpm database */
    bool route_given = false;
    std::string route = env_string(session, "INSTALL_MODE", &route_given);
    if (route_given && route != "RPM" && route != "NONRPM") {
        seq_fail_run(session, "Error: INSTALL_MODE is \"" + route + "\"; it must be RPM or NONRPM");
        return -1;
    }
    if (!env_has_value(session, "MEDIA_CONFIG_FILE")) {
        error("rask_init_products_list: media config file variable doesn't set!");
        seq_note_failure("the products list cannot be made: MEDIA_CONFIG_FILE is not set");
        return -1;
    }
    std::string name = product_expand(session, "${MEDIA_CONFIG_FILE}");
    if (env_exists(session, "product_id") || env_exists(session, "download_url")) {
        env_set_string(session, "ONLINE_INSTALLER_MODE", "1");
        print_log("rask_init_products_list: installer is running in online-installer mode");
    }
    std::string content;
    if (!media_content(session, name, content))
        return -1;
    xmlParserCtxt *ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        error("rask_init_products_list: file allocation failed");
        return -1;
    }
    /* no options that change the document; no network, no messages on the
       terminal (the error is logged below) */
    xmlDoc *doc = xmlCtxtReadMemory(ctxt, content.data(), (int)content.size(), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        const xmlError *e = xmlCtxtGetLastError(ctxt);
        error("rask_init_products_list: can't load the tsd config data");
        std::string message = e && e->message ? e->message : "not a well-formed document\n";
        if (!message.empty() && message.back() == '\n')
            message.pop_back();
        error("rask_init_products_list: %s: line %d: %s", name.c_str(), e ? e->line : 0, message.c_str());
        xmlFreeParserCtxt(ctxt);
        return -1;
    }
    product_t *products = nullptr;
    try {
        products = media_reader(session, name).read(doc);
    } catch (const bad_media &bad) {
        error("rask_init_products_list: can't load the tsd config data");
        error("rask_init_products_list: %s", bad.what.c_str());
    }
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    if (!products)
        return -1;

    products_to_slot(session, products);
    /* the database's damage is judged by the suite's own packages, each
       in its product's folder, as the run takes it */
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p)
            c->owner = p;
    env_remove(session, kRecordsRefused);
    env_remove(session, kSuiteAbsent);
    /* the line of a move belongs to the folder it was found for */
    env_remove(session, "RASK_INSTALL_DIR_MOVED");
    /* the folder by its one name before its records are read or compared */
    rask_absolute_install_dir(session);
    const std::string asked = env_string(session, "RASK_INSTALL_DIR");
    set_rask_install_dir_and_dirname(session);
    /* a run the records refuse takes no lock and makes no folder: they
       are read first, and again once the folder is held */
    std::string settings_read;
    bool db_recorded = false, db_again = false;
    if (!take_install_records(session, false, settings_read, &db_recorded))
        return -1;
    if (std::string untrusted = rask_records_untrusted(session); !untrusted.empty()) {
        refuse_run(session, "Error: " + untrusted);
        return -1;
    }
    /* one run per folder; the database the run names first, so that a run
       that waits for a database holds no folder another run may wait for */
    if (rask_route_is_nonrpm(session)) {
        nonrpm_hold_db(session);
        if (std::string refused = nonrpm_db_refusal(session); !refused.empty())
            return refuse_run(session, refused), -1;
    }
    rask_hold_install_dir(session);
    if (!take_install_records(session, false, settings_read, &db_again))
        return -1;
    db_recorded = db_recorded || db_again;
    rask_load_recorded_components(session);
    bool rpm = choose_install_method(session, root);
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p) {
            c->owner = p;
            /* nothing is planned from a database that could not be read:
               every package would seem absent */
            if (rpm && c->rpm_product_code && get_rpm_info(session, c->rpm_product_code, kRpmTags, 6) != 0) {
                product_refuse_rpm_unreadable(session);
                return -1;
            }
            if (c->nonrpm_product_code) {
                size_t len = strlen(c->nonrpm_product_code);
                if (len < 4 || strcmp(c->nonrpm_product_code + len - 4, ".rpm") != 0) {
                    print_log("rask_init_products_list: nonrpm product code '%s' does not contain '.rpm' suffix. "
                              "Adding it.",
                              c->nonrpm_product_code);
                    char *with = get_string("%s.rpm", c->nonrpm_product_code);
                    free(c->nonrpm_product_code);
                    c->nonrpm_product_code = with;
                }
            }
        }
    if (!rpm) {
        load_nonrpm_list(session, db_recorded);
        if (std::string refused = nonrpm_db_refusal(session); !refused.empty())
            return refuse_run(session, refused), -1;
    }

    if (is_online_installer_mode(session) && initialize_online_installer_structure(session, products) != 0) {
        error("rask_init_products_list: initialization of online-installer structure failed.");
        return -1;
    }

    print_log("rask_init_products_list: check for installed components");
    selection_scope scope(session);
    bool anything_installed = false, component_missing = false;
    /* a component installed in the folder the run was given holds the run
       there, whatever other folders rpm names for the others */
    bool peer_asked = false;
    FOR_PRODUCTS (p, products) {
        if (installed(session, rpm, (component_t *)p)) {
            p->installed = 1;
            if (mode != 0)
                p->selected = 1;
            anything_installed = true;
        }
        if (!p->components.next)
            continue;
        p->installed = 1;
        if (mode != 0)
            p->selected = 1;
        FOR_COMPONENTS (c, p) {
            if (int state = installed(session, rpm, c)) {
                c->installed = state;
                if (mode != 0)
                    c->selected = 1;
                anything_installed = true;
                std::string dir = peer_dir(session, rpm, c);
                if (!dir.empty() && !peer_asked) {
                    peer_asked = !asked.empty() &&
                                 same_folder(dir, product_expand(session, rask_component_folder(session, c)));
                    env_set_string(session, "SXS_PEER_DIR", dir.c_str());
                    env_set_string(session, "SXS_PEER_SUBDIR", product_text(p->install_subdir));
                }
                continue;
            }
            c->installed = 0;
            p->installed = 0;
            /* a repair puts back what the records name */
            c->selected = (mode == 0 && c->selected == 1 && !is_skipped(session, c)) || selection_put_back(session, c)
                              ? 1
                              : 0;
            component_missing = true;
            print_log("rask_init_products_list: component %s is %s and %s (not all components installed)",
                      product_text(c->name), "not installed", c->selected ? "selected" : "not selected");
        }
    }

    set_rask_install_dir_and_dirname(session);
    const std::string moved_to = env_string(session, "RASK_INSTALL_DIR");
    if (!moved_to.empty() && (asked.empty() || !same_folder(asked, moved_to)))
        rask_tell_moved_folder(session, asked, moved_to);
    /* the folder the run now works in holds records of its own: they must
       name what the run uses */
    if (!moved_to.empty() && moved_to != settings_read) {
        rask_hold_install_dir(session);
        bool unused = false;
        if (!take_install_records(session, true, settings_read, &unused))
            return -1;
    }
    /* the suite is where any of its records is: records whose
       uninstall.ini is gone name no route or database, and a database
       that holds none of the suite is not the one it was installed with */
    const std::vector<std::string> records = rask_records_in(moved_to);
    if (!anything_installed && !records.empty() && !exists((moved_to + "/uninstall/uninstall.ini").c_str())) {
        std::string files;
        for (const std::string &file : records)
            files += (files.empty() ? "" : ", ") + file;
        refuse_run(session, "Error: the suite's install records are in " + files +
                                ", without the uninstall.ini that names their route and database, and none of "
                                "its components is installed in " +
                                product_looked_in(session) +
                                ": run the installer again with the route and database the suite was installed with");
        return -1;
    }
    /* nothing chose the route but the defaults (no records, nothing
       given): a root run looks in the rpm database too, where the suite's
       records may say it went */
    if (elsewhere && mode != 0 && !anything_installed && records.empty() && !route_given && !rpm && root) {
        *elsewhere = folder_on_the_rpm_route(session, products);
        if (!elsewhere->empty())
            print_log("rask_init_products_list: the rpm database holds the suite in %s, whose records name its route",
                      elsewhere->c_str());
    }
    if (mode != 0 && !anything_installed && records.empty()) {
        const char *verb = mode == 1 ? "uninstall" : mode == 2 ? "modify" : "repair";
        std::string line = std::string("Error: nothing to ") + verb +
                           ": no component of the suite is installed in " + product_looked_in(session, true);
        print_log("rask_init_products_list: %s", line.c_str());
        env_set_string(session, kSuiteAbsent, line.c_str());
    }
    if (mode != 0) {
        std::string dir = env_string(session, "RASK_INSTALL_DIR");
        if (dir.empty()) {
            print_log("rask_init_products_list: RASK_INSTALL_DIR in RASK_MODE [%d] is empty", mode);
            env_set_string(session, "RASK_INSTALL_DIR_UNDEFINED", "yes");
        }
    }
    if (is_online_installer_mode(session))
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p)
                if (!is_skipped(session, c))
                    c->rpm_size = get_component_rpm_size(session, c->nonrpm_product_code);

    int status = anything_installed ? (component_missing ? 1 : 2) : 0;
    if (status)
        print_log("rask_init_products_list: install_status=%s", status == 2 ? "full" : "partial");
    else
        print_log("rask_init_products_list: install_status=none");
    int state = status;
    int id = 0;
    bool empty = !products->next;
    FOR_PRODUCTS (p, products) {
        p->id = p->dyn_id = ++id;
        int cid = 0;
        if (!p->components.next && p->selected != 1)
            state = 1;
        FOR_COMPONENTS (c, p) {
            c->id = c->dyn_id = ++cid;
            if (c->selected == 1)
                p->selected = 1;
            else
                state = 1;
        }
    }
    product_index_renumbered(products);
    bool full = state == 2 || mode == 1 || (mode == 0 && state == 0);
    env_set_string(session, "TSD_INSTALL_TYPE",
                   product_expand(session, full ? "${tool_selection_full_install_type}"
                                                : "${tool_selection_custom_install_type}")
                       .c_str());
    if (state == 2 && mode == 0)
        env_set_string(session, "RASK_PACKAGE_ALREADY_INSTALLED", "yes");
    else if (state == 0 && mode == 1)
        env_set_string(session, "RASK_NOTHING_TO_UNINSTALL", "yes");
    if (anything_installed) {
        env_set_string(session, "LOCK_INSTALL_DIR", "yes");
        env_set_string(session, "RASK_PACKAGE_PARTIAL_INSTALL", "yes");
    }
    if (empty)
        env_set_string(session, "EMPTY_TSD_LIST", "yes");

    bool has_dir = false;
    std::string install_dir = env_string(session, "RASK_INSTALL_DIR", &has_dir);
    bool marker = false;
    if (env_exists(session, "RASK_INSTALL_DIR")) {
        std::string path = install_dir + "/uninstall/markers/" + env_string(session, "SUITE_GUID");
        print_log("looking for marker file in %s", path.c_str());
        marker = exists(path.c_str()) != 0;
    }
    env_set_string(session, "RASK_MARKER_GUID_FILE_EXISTS", marker ? "yes" : "no");

    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p)
            if (c->depend && *c->depend)
                c->dep_blocks = parse_dependency_string(session, c->depend);
    product_sizes_with_dependencies(session, products);

    env_set_string(session, "TSD_INIT_DONE", "yes");
    /* a page that chose the edition tells a name the media lack before
       the run's choice refuses it */
    std::string unknown = product_unknown_components(session, products);
    if (unknown.empty())
        env_remove(session, "RASK_COMPONENTS_UNKNOWN");
    else
        env_set_string(session, "RASK_COMPONENTS_UNKNOWN", unknown.c_str());
    if (mode != 1)
        rask_calculate_require_disk_space(session);
    else
        env_set_string(session, "RASK_LOOKED_IN", product_looked_in(session).c_str());
    return 0;
}

} // namespace

namespace {

/* Whether a run on the route this one did not take would find the suite:
   the rpm database holds it in a folder with its records, or the non-RPM
   database a component in the install folder. Read only. */
bool other_route_holds(session_t *session)
{
    product_t *products = static_cast<product_t *>(session_get_cdata(session, RASK_PRODUCTS_SLOT));
    if (!products)
        return false;
    if (rask_route_is_nonrpm(session))
        return !folder_on_the_rpm_route(session, products).empty();
    std::vector<std::string> files;
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p)
            if (c->nonrpm_product_code && *c->nonrpm_product_code)
                files.push_back(c->nonrpm_product_code);
    return nonrpm_db_holds_below(session, files, env_string(session, "RASK_INSTALL_DIR"));
}

} // namespace

std::string product_looked_in(session_t *session, bool other_route)
{
    std::string database;
    bool rpm = !rask_route_is_nonrpm(session);
    if (rpm) {
        std::string folder = rpm_db_folder();
        database = "the rpm database" + (folder.empty() ? "" : " " + folder);
    } else {
        database = "the non-RPM database folder " + nonrpm_db_dir_quiet(session);
    }
    std::string line = env_string(session, "RASK_INSTALL_DIR") + " (looked in " + database + ")";
    if (other_route && !env_exists(session, "UNINSTALL_INI_INSTALL_MODE") && other_route_holds(session))
        line += std::string("; the suite is installed by the other route, and found with --INSTALL_MODE=") +
                (rpm ? "NONRPM" : "RPM");
    return line;
}

void product_refuse_changes(session_t *session, const std::string &line)
{
    seq_fail_run(session, line);
    env_set_string(session, kRecordsRefused, line.c_str());
}

void product_refuse_rpm_unreadable(session_t *session)
{
    std::string failure = rpm_query_failure();
    product_refuse_changes(session, "Error: the rpm database cannot be read, so the run changes nothing: " +
                                        (failure.empty() ? "the log says why" : failure));
}

std::string product_refusal(session_t *session)
{
    return env_string(session, kRecordsRefused);
}

bool product_records_refused(session_t *session)
{
    /* a modify, repair or uninstall of a folder without the suite changes
       nothing: the first step that would change something tells it */
    if (!env_has_value(session, kRecordsRefused) && env_has_value(session, kSuiteAbsent) &&
        get_rask_mode(session) != 0)
        refuse_run(session, env_string(session, kSuiteAbsent));
    if (!env_has_value(session, kRecordsRefused))
        return false;
    print_log("the run is refused (%s): nothing is changed", env_string(session, kRecordsRefused).c_str());
    env_set_string(session, "RASK_EXIT_CODE", "2");
    return true;
}

int rask_init_products_list(session_t *session)
{
    return product_action("rask_init_products_list", [&] {
        std::string elsewhere;
        int rc = init_products_list(session, &elsewhere);
        if (rc != 0 || elsewhere.empty())
            return rc;
        /* read again in the folder rpm names: its records give the route */
        const std::string asked = env_string(session, "RASK_INSTALL_DIR");
        env_remove(session, "INSTALL_MODE");
        env_set_string(session, "RASK_INSTALL_DIR", elsewhere.c_str());
        rc = init_products_list(session, nullptr);
        if (rc == 0 && asked != env_string(session, "RASK_INSTALL_DIR"))
            rask_tell_moved_folder(session, asked, env_string(session, "RASK_INSTALL_DIR"));
        return rc;
    });
}

int check_component(session_t *session, component_t *record)
{
    return record_belongs(session, record, platform_facts_of(session)) ? 1 : 0;
}

int is_rpm_component_installed(session_t *session, const char *name, const char *version, const char *release,
                               const char *arch)
{
    print_log("is_rpm_component_installed: check for component with rpm name %s, version %s , release %s and arch "
              "%s",
              product_text(name), product_text(version), product_text(release), product_text(arch));
    if (!session || !name || !*name)
        return 0;
    struct wanted {
        const char *tag;
        const char *value;
    } const wants[] = {{"VERSION", version}, {"RELEASE", release}, {"ARCH", arch}};
    for (int i = 0; session->rpm.p && i <= session->rpm.num; ++i) {
        rpm_item_t *item = &session->rpm.p[i];
        const char *item_name = rpm_get_tag(item, "NAME");
        if (!item_name || strcmp(item_name, name) != 0)
            continue;
        bool match = true;
        for (const wanted &w : wants) {
            if (!w.value || !*w.value)
                continue;
            const char *value = rpm_get_tag(item, w.tag);
            match = match && value && strcmp(value, w.value) == 0;
        }
        if (match) {
            print_log("is_rpm_component_installed: find installed rpm!");
            return 1;
        }
    }
    return 0;
}

int is_nonrpm_component_installed(session_t *session, const char *name)
{
    /* the package file name as recorded, never a pattern made of it */
    if (!name || !*name)
        return 0;
    return nonrpm_counts_as_installed(session, name);
}

int set_rask_install_dir_and_dirname(session_t *session)
{
    int peer_levels = levels_of(env_string(session, "SXS_PEER_SUBDIR"));
    std::string subdir = env_string(session, "RASK_INSTALL_SUBDIR");
    if (!subdir.empty()) {
        subdir = product_expand(session, subdir);
        env_set_string(session, "RASK_INSTALL_SUBDIR", subdir.c_str());
    }
    bool has_peer = false;
    std::string peer = env_string(session, "SXS_PEER_DIR", &has_peer);
    if (has_peer && subdir.empty()) {
        char *core = rask_core_subdir(session);
        subdir = product_text(core);
        free(core);
    }
    int32_t levels = subdir.empty() ? peer_levels : levels_of(subdir);
    env_set(session, "RASK_INSTALL_SUBDIR_LEVELS", reinterpret_cast<const char *>(&levels), (int)sizeof levels);
    print_log("set_rask_install_dir_and_dirname: setting levels to %d", levels);
    if (!has_peer)
        return 0;
    int steps = peer_levels ? peer_levels : levels_of(subdir);
    std::string dir = peer;
    for (int i = 0; i < steps; ++i) {
        char *up = get_dirname(dir.c_str());
        if (!up) {
            print_log("set_rask_install_dir_and_dirname: dirname_of_installdir is null");
            return -1;
        }
        dir = up;
        free(up);
    }
    env_set_string(session, "RASK_INSTALL_DIR_DIRNAME", dir.c_str());
    std::string install_dir = dir + subdir;
    env_set_string(session, "RASK_INSTALL_DIR", install_dir.c_str());
    print_log("set_rask_install_dir_and_dirname: changing RASK_INSTALL_DIR to %s", install_dir.c_str());
    return 0;
}

int rask_install_subdir_levels(session_t *session)
{
    char *value = nullptr;
    int length = -1;
    if (env_get(session, "RASK_INSTALL_SUBDIR_LEVELS", &value, &length) != 0 || !value) {
        free(value);
        return 0;
    }
    int levels = 0;
    /* the stored form holds zero bytes; a number typed as text never does */
    if (length == (int)sizeof(int32_t) && memchr(value, 0, sizeof(int32_t))) {
        int32_t raw;
        memcpy(&raw, value, sizeof raw);
        levels = raw;
    } else {
        levels = product_number(value);
    }
    free(value);
    return levels;
}

int initialize_online_installer_structure(session_t *session, product_t *products)
{
    if (!session) {
        error("%s: session is null", "initialize_online_installer_structure");
        return -1;
    }
    if (!products) {
        error("%s: products_list is null", "initialize_online_installer_structure");
        return -1;
    }
    print_log("initialize_online_installer_structure: online installer mode. Parsing %s file", "product.xml");
    package_description_t *description =
        static_cast<package_description_t *>(calloc(1, sizeof(package_description_t)));
    if (!description) {
        error("%s: allocation of session->package_description failed", "initialize_online_installer_structure");
        return -1;
    }
    /* the list ends in a zeroed sentinel */
    description->files_to_download = static_cast<file_t *>(calloc(1, sizeof(file_t)));
    if (!description->files_to_download) {
        error("%s: allocation of session->package_description->files_to_download failed",
              "initialize_online_installer_structure");
        free(description);
        return -1;
    }
    bool has_url = false;
    std::string url = env_string(session, "download_url", &has_url);
    description->base_URL = has_url ? strdup(url.c_str()) : nullptr;
    print_log("initialize_online_installer_structure: download URL is '%s'", url.c_str());
    std::string path = env_expanded(session, "PACKAGE_DIR") + "/product.xml";
    /* what another user could have written is never read: the folder
       and the description are checked before the parse */
    std::string untrusted = utils_untrusted_by_root("the package description", path);
    if (!untrusted.empty()) {
        error("initialize_online_installer_structure: %s", untrusted.c_str());
        seq_fail_run(session, "Error: " + untrusted);
        free_package_description(description);
        return -1;
    }
    xml_document_t doc{};
    int rc = parse_package_description_xml(&doc, path.c_str(), description);
    xml_free(&doc);
    if (rc != 0) {
        error("initialize_online_installer_structure: cannot parse package content description file.");
        int why = access(path.c_str(), R_OK) == 0 ? 0 : errno;
        std::string cause = download_last_failure().cause;
        /* told at once: what the run says later (packages not available,
           files missing) would hide why */
        seq_fail_run(session, "Error: the package description " + path +
                                  (why         ? " cannot be opened: " + std::string(strerror(why))
                                   : cause.empty() ? std::string(" cannot be read")
                                                   : " " + cause) +
                                  " (PACKAGE_DIR)");
        free_package_description(description);
        return -1;
    }
    /* a list built again replaces the description of the earlier build */
    free_package_description(session->package_description);
    session->package_description = description;
    return 0;
}
