#ifndef SUBSPACE_VMESH_H
#define SUBSPACE_VMESH_H
// Deformable meshes: what the solver needs besides the geometry (proxy
// columns, rotational proxy and control label of every vertex, the tight
// position and normal arrays the solver rewrites and the renderer uploads),
// joined to a surface or a volume mesh of the mesh library.

#include <vector>

#include "TetMesh.h"
#include "TriMesh.h"

namespace subspace {

class vMesh {
public:
    int mesh_code;
    // 3 floats per vertex, owned (released with free): the deformed positions
    // and their normals.
    float *positions;
    float *normal_array;
    // Vertices drawn, selected and exported; all vertices of the model (the
    // length of a handle's weight row). Equal for a surface mesh.
    int num_verts;
    int num_all_verts;
    // Linear proxy columns, column-major, 3 x vertex count rows each.
    std::vector<double> linear_proxies;
    std::vector<int> rot_group_ids;
    std::vector<int> ctrl_group_ids;

    virtual void load_controls(std::vector<int> &group_ids);
    virtual void draw() = 0;
    virtual void recompute_normals() = 0;
    virtual bool write(const char *name) = 0;
    // Writes the current deformed surface as OFF, or as COFF when rgba (4
    // bytes a vertex) is given.
    virtual bool write_deformed_surface_mesh(const char *name, const unsigned char *rgba) = 0;
    virtual void compute_LB_operator() = 0;
    virtual void initialize_subspace_solver() = 0;
    virtual int get_numneighbors(int v) = 0;
    virtual void compute_ARAP_approx() = 0;

    void add_linear_proxies_vg(std::vector<int> &group_ids);
    void add_linear_proxies_ss(std::vector<int> &labeled_vtx);
    void add_linear_proxies_custom(std::vector<double> &weights);
    void load_rotational_proxies(std::vector<int> &group_ids);
    void compute_subspace_assembly();

    // Not virtual: the concrete meshes add no storage of their own.
    ~vMesh();
};

class TriangleMesh final : public vMesh, public meshlib::TriMesh {
public:
    void draw() override;
    void recompute_normals() override;
    bool write(const char *name) override;
    bool write_deformed_surface_mesh(const char *name, const unsigned char *rgba) override;
    void compute_LB_operator() override;
    void initialize_subspace_solver() override;
    int get_numneighbors(int v) override;
    void compute_ARAP_approx() override;
};

// A volume mesh: its boundary surface (the first num_verts nodes) is what is
// drawn and exported; num_all_verts counts every node.
class TetrahedronMesh final : public vMesh, public meshlib::TetMesh {
public:
    void draw() override;
    void recompute_normals() override;
    bool write(const char *name) override;
    bool write_deformed_surface_mesh(const char *name, const unsigned char *rgba) override;
    void compute_LB_operator() override;
    void initialize_subspace_solver() override;
    int get_numneighbors(int v) override;
    void compute_ARAP_approx() override;

    // Cotangent of the dihedral angle of element t along the edge opposite
    // its corners a and b, times that edge's length (negative when the angle
    // is obtuse): the edge's weight in the linear finite-element stiffness.
    double dihedral_cot_weight(int t, int a, int b);
};

} // namespace subspace

#endif
