/* The exported names of the sequence-document vocabulary. */
#include "seq.h"

#include <stdlib.h>
#include <string.h>

#include "utils.h"

char *TAG_Behavior, *TAG_Action, *TAG_Interface, *TAG_Dialog, *TAG_Title, *TAG_Description, *TAG_Question,
    *TAG_Input, *TAG_List, *TAG_Line, *TAG_Validation, *TAG_Next, *TAG_Back, *TAG_Set, *TAG_Module, *TAG_Layer,
    *TAG_Strings, *TAG_Properties, *TAG_String, *TAG_Choice;

char *ATTR_Id, *ATTR_Sequence, *ATTR_Type, *ATTR_Call, *ATTR_Library, *ATTR_Clear_screen, *ATTR_Func, *ATTR_Text,
    *ATTR_Default, *ATTR_Index, *ATTR_Keep, *ATTR_Refresh, *ATTR_Invert, *ATTR_Err, *ATTR_Pattern, *ATTR_List,
    *ATTR_Handle, *ATTR_Condition, *ATTR_ExecuteDir, *ATTR_Value, *ATTR_Component, *ATTR_Interpreter, *ATTR_File,
    *ATTR_I_Args, *ATTR_F_Args, *ATTR_Save_In_Visited, *ATTR_Remove_From_Visited, *ATTR_Run, *ATTR_Action,
    *ATTR_Title, *ATTR_Sub, *ATTR_Input, *ATTR_Output, *ATTR_Check, *ATTR_View, *ATTR_Locale, *ATTR_Vars,
    *ATTR_Property;

namespace {
struct VocabularyWord {
    char **global;
    const char *text;
};

const VocabularyWord kVocabulary[] = {
    {&TAG_Behavior, "behavior"},
    {&TAG_Action, "action"},
    {&TAG_Interface, "interface"},
    {&TAG_Dialog, "dialog"},
    {&TAG_Title, "title"},
    {&TAG_Description, "description"},
    {&TAG_Question, "question"},
    {&TAG_Input, "input"},
    {&TAG_List, "list"},
    {&TAG_Line, "line"},
    {&TAG_Validation, "validation"},
    {&TAG_Next, "next"},
    {&TAG_Back, "back"},
    {&TAG_Set, "set"},
    {&TAG_Module, "module"},
    {&TAG_Layer, "layer"},
    {&TAG_Strings, "strings"},
    {&TAG_Properties, "properties"},
    {&TAG_String, "string"},
    {&TAG_Choice, "choice"},
    {&ATTR_Id, "id"},
    {&ATTR_Sequence, "sequence"},
    {&ATTR_Type, "type"},
    {&ATTR_Call, "call"},
    {&ATTR_Library, "library"},
    {&ATTR_Clear_screen, "clear_screen"},
    {&ATTR_Func, "func"},
    {&ATTR_Text, "text"},
    {&ATTR_Default, "default"},
    {&ATTR_Index, "index"},
    {&ATTR_Keep, "keep"},
    {&ATTR_Refresh, "refresh"},
    {&ATTR_Invert, "invert"},
    {&ATTR_Err, "err"},
    {&ATTR_Pattern, "pattern"},
    {&ATTR_List, "list"},
    {&ATTR_Handle, "handle"},
    {&ATTR_Condition, "condition"},
    {&ATTR_ExecuteDir, "executedir"},
    {&ATTR_Value, "value"},
    {&ATTR_Component, "component"},
    {&ATTR_Interpreter, "interpreter"},
    {&ATTR_File, "file"},
    {&ATTR_I_Args, "i_args"},
    {&ATTR_F_Args, "f_args"},
    {&ATTR_Save_In_Visited, "save_in_visited"},
    {&ATTR_Remove_From_Visited, "remove_from_visited"},
    {&ATTR_Run, "run"},
    {&ATTR_Action, "action"},
    {&ATTR_Title, "name"},
    {&ATTR_Sub, "sub"},
    {&ATTR_Input, "input"},
    {&ATTR_Output, "output"},
    {&ATTR_Check, "check"},
    {&ATTR_View, "view"},
    {&ATTR_Locale, "locale"},
    {&ATTR_Vars, "vars"},
    {&ATTR_Property, "property"},
};
} // namespace

void init_xml(void)
{
    for (const VocabularyWord &w : kVocabulary) {
        free(*w.global);
        size_t n = strlen(w.text) + 1;
        *w.global = static_cast<char *>(memcpy(get_memory(n), w.text, n));
    }
}

void free_xml(void)
{
    for (const VocabularyWord &w : kVocabulary) {
        free(*w.global);
        *w.global = nullptr;
    }
}
