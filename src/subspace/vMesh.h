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

    // Builds the control map Ctrl2Geom (and its transpose) from one control
    // label per vertex (0 free, k >= 1 affine control k) and appends the
    // labels to ctrl_group_ids; takes the proxy column count from
    // linear_proxies, so it comes after the proxy builders. Timed console
    // phase "Preparing control layer". Labels must be checked by the caller.
    virtual void load_controls(std::vector<int> &group_ids);
    virtual void draw() = 0;
    virtual void recompute_normals() = 0;
    virtual bool write(const char *name) = 0;
    // Writes the current deformed surface (num_verts positions, the drawn
    // faces) as OFF, or as COFF when rgba (4 bytes a vertex) is given. False,
    // with the reason on standard error, when the file cannot be written.
    virtual bool write_deformed_surface_mesh(const char *name, const unsigned char *rgba) = 0;
    virtual void compute_LB_operator() = 0;
    virtual void initialize_subspace_solver() = 0;
    virtual int get_numneighbors(int v) = 0;
    virtual void compute_ARAP_approx() = 0;

    // Proxy builders append three columns (x, y, z) per proxy: the mean
    // position of each group 0 .. largest id (ids 0 or greater); the
    // position of every vertex whose entry is not 0; one weighted sum of all
    // positions (at least one weight per vertex). Each list holds one entry
    // per vertex (asserted).
    void add_linear_proxies_vg(std::vector<int> &group_ids);
    void add_linear_proxies_ss(std::vector<int> &labeled_vtx);
    void add_linear_proxies_custom(std::vector<double> &weights);
    // Rotational proxy of every vertex: labels 0, 1, ... keep their number,
    // -1, -2, ... follow after the largest; sets rn and rn9.
    void load_rotational_proxies(std::vector<int> &group_ids);
    // Builds VS, RE, VS_L and VS_R: the as-rigid-as-possible physical layer
    // with the proxy columns as constraints.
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
