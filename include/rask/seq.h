/* The console and silent sequence engine: sequence documents, steps, the
   document walker, layers and the debug-wizard report. */
#ifndef RASK_SEQ_H
#define RASK_SEQ_H

#include "rask/layer.h"
#include "rask/session.h"
#include "rask/store.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parsed documents are the XML library's trees (xmlDoc, xmlNode). */
struct _xmlDoc;
struct _xmlNode;

/* Transition codes in bits 0-7 of the transition value; bits 8-15 carry how
   many `next` elements of the start action are passed over. */
#define SEQ_TRANSITION_FINISH 2
#define SEQ_TRANSITION_NEXT 3
#define SEQ_TRANSITION_PREV 4
#define SEQ_TRANSITION_IN 5
#define SEQ_TRANSITION_OUT 6
#define SEQ_TRANSITION_SEQUENCE 7

#define SEQ_STEPS_CHUNK 4096
#define SEQ_LAYERS_CHUNK 4096
#define SEQ_SUBS_CHUNK 4096

struct sequence_s;

/* One sub-module of a step. */
typedef struct sub_s {
    struct _xmlDoc *doc;
    char *id;
    char *action;
} sub_t;

/* One module of the chain. The texts belong to the sequence that built it. */
typedef struct step_s {
    struct _xmlDoc *doc;        /* null when the module document was not read */
    char *id;
    char *action;
    char *condition;
    char *name;                 /* null for an invisible step */
    sub_t *sub;
    int nsubs;
    struct sequence_s *sequence;
    int subs_size;              /* private: capacity of sub */
} step_t;

/* One loaded sequence document. */
typedef struct sequence_s {
    struct _xmlDoc *doc;
    char *filename;
    step_t *seq_steps;
    layer_t *seq_layers;
    int nsteps;
    int nlayers;
    step_t *cur_step;
    sub_t *cur_sub;
    int steps_size;             /* private: capacity of seq_steps */
    int layers_size;            /* private: capacity of seq_layers */
    void *retired;              /* private: earlier builds kept until the run ends */
} sequence_t;

/* One entry of the visited-dialog back stack. */
typedef struct seq_stack_s {
    char *id;
    struct seq_stack_s *next;
} seq_stack_t;

/* The document vocabulary: element names. */
extern char *TAG_Behavior, *TAG_Action, *TAG_Interface, *TAG_Dialog, *TAG_Title, *TAG_Description,
    *TAG_Question, *TAG_Input, *TAG_List, *TAG_Line, *TAG_Validation, *TAG_Next, *TAG_Back, *TAG_Set,
    *TAG_Module, *TAG_Layer, *TAG_Strings, *TAG_Properties, *TAG_String, *TAG_Choice;

/* The document vocabulary: attribute names. */
extern char *ATTR_Id, *ATTR_Sequence, *ATTR_Type, *ATTR_Call, *ATTR_Library, *ATTR_Clear_screen, *ATTR_Func,
    *ATTR_Text, *ATTR_Default, *ATTR_Index, *ATTR_Keep, *ATTR_Refresh, *ATTR_Invert, *ATTR_Err, *ATTR_Pattern,
    *ATTR_List, *ATTR_Handle, *ATTR_Condition, *ATTR_ExecuteDir, *ATTR_Value, *ATTR_Component,
    *ATTR_Interpreter, *ATTR_File, *ATTR_I_Args, *ATTR_F_Args, *ATTR_Save_In_Visited,
    *ATTR_Remove_From_Visited, *ATTR_Run, *ATTR_Action, *ATTR_Title, *ATTR_Sub, *ATTR_Input, *ATTR_Output,
    *ATTR_Check, *ATTR_View, *ATTR_Locale, *ATTR_Vars, *ATTR_Property;

void init_xml(void);
void free_xml(void);

/* Choosing and running the sequence. */
int init_sequence(session_t *session);
int sequence_execute(session_t *session);
int sequence_execute_container(session_t *session, sequence_t *sequence);
int get_module_index_by_id(sequence_t *sequence, const char *id);
int merge_steps(step_t **list, int count, int out, step_t *in_list, int in_count, int in);

/* The document walker. */
int sequence_execute_document(session_t *session, cab_t *cab, struct _xmlNode *root, const char *behavior,
                              char **start_action, int *transition, char **pending_sub, char **switch_start);
int sequence_exec_action(session_t *session, struct _xmlNode *action);
int sequence_exec_dialog(session_t *session, struct _xmlNode *root, struct _xmlNode *action);
int sequence_exec_plugin_c_action(session_t *session, cab_t *cab, struct _xmlNode *action);
int sequence_exec_plugin_bash_action(session_t *session, cab_t *cab, struct _xmlNode *action);
int sequence_exec_built_in_action(session_t *session, struct _xmlNode *action);
sequence_t *get_sequence_by_filename(session_t *session, const char *filename);
int push(seq_stack_t **top, const char *text);
seq_stack_t *pop(seq_stack_t **top);
void print_seq_stack(seq_stack_t *top);

/* Authoring aids. */
void dump_debug_info(session_t *session, struct _xmlNode *action);
int sequence_print_dialogs_list(session_t *session);

#ifdef __cplusplus
}
#endif
#endif
